# The README's two commands: `make run` builds and starts the app, `make test` builds and runs
# every test. Both install the Debian packages they need first.
BUILD ?= build
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test fuzz package test-debian13 package-debian13

deps:
	@scripts/install-deps.sh

# cmake's configure output is shown only when it fails.
configure: deps
	@out=$$(cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo 2>&1) || { printf '%s\n' "$$out"; exit 1; }

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

# The Debian package of the shipped program, in $(BUILD)/palvony_<version>_<arch>.deb.
package: build
	@cd $(BUILD) && cpack -G DEB

run: build
	@scripts/run-app.sh $(BUILD)/palvony

# The fuzz targets need clang's libFuzzer with the address and undefined-behaviour sanitizers,
# so they live in a build of their own.
fuzz: deps
	@out=$$(cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPALVONY_TESTS=OFF -DPALVONY_FUZZ=ON 2>&1) || { printf '%s\n' "$$out"; exit 1; }
	@cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz
	@scripts/run-fuzz.sh $(FUZZ_BUILD)

test: build fuzz
	@ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) --timeout 600

# The same two on Debian 13, in a fresh root made on this machine (scripts/debian13-root, root
# only), from a clone of this checkout's commit: `make test` there, and the Debian 13 package,
# copied to $(BUILD)/debian13/.
test-debian13:
	@scripts/debian13-root --clone . -- make test

package-debian13:
	@mkdir -p $(BUILD)/debian13
	@scripts/debian13-root --clone . --output $(BUILD)/debian13 -- \
	  sh -c 'make package && cp build/palvony_*.deb /root/output/'
