// Top-frame navigations the window refuses, one reachable and one not: the page stays.
setTimeout(() => { location.href = '/refused-top.html'; }, 300);
setTimeout(() => {
  location.href = 'https://localhost:' + new URLSearchParams(location.search).get('closed') + '/refused-unreachable';
}, 600);
