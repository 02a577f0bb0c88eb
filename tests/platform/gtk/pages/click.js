// Reports each real mouse press that reaches this window.
window.addEventListener('mousedown', () => report({ clicked: document.title }));
document.title = new URLSearchParams(location.search).get('name') || document.title;
report({ ready: document.title });
