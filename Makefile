# The README's two commands: `make run` builds and starts the app, `make test` builds and runs
# every test. Both install the Debian packages they need first.
BUILD ?= build
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test fuzz package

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
