# GNU Makefile for temp.
#
# The source has no extension, so it is compiled with -x c++, and the binary
# goes to build/ because it cannot sit beside a source of the same name.

CXXFLAGS ?= -O2 -g -Wall -Wextra -Wpedantic
WINDOWS_CXX = x86_64-w64-mingw32-g++-posix
BATS = bats

prefix = /usr/local
bindir = $(prefix)/bin
INSTALL = install
INSTALL_PROGRAM = $(INSTALL)

# Warnings for the matrix builds, where any warning fails.
MATRIX_WARNINGS = -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion \
	-Wshadow -Wold-style-cast -Werror
SANITIZE = -O0 -g -fsanitize=address,undefined -fno-sanitize-recover=all

all: build/temp

build/temp: temp
	@mkdir -p $(@D)
	$(CXX) $(CPPFLAGS) $(CXXFLAGS) -x c++ temp -x none $(LDFLAGS) -o $@

# Windows' own DLLs are all a Windows machine is sure to have, so the
# compiler's runtime is linked in.
windows: build/temp.exe

build/temp.exe: temp
	@mkdir -p $(@D)
	$(WINDOWS_CXX) $(CPPFLAGS) $(CXXFLAGS) -x c++ temp -x none $(LDFLAGS) \
		-static -o $@

build/asan-%/temp: temp
	@mkdir -p $(@D)
	$* $(SANITIZE) -x c++ temp -o $@

run: build/temp
	build/temp

check: test sanitize valgrind matrix lint check-windows

test: build/temp
	BIN=build/temp $(BATS) tests/temp.bats

sanitize: build/asan-g++/temp build/asan-clang++/temp
	BIN=build/asan-g++/temp $(BATS) tests/temp.bats
	BIN=build/asan-clang++/temp $(BATS) tests/temp.bats

valgrind: build/temp
	tests/valgrind build/temp

matrix:
	tests/matrix $(MATRIX_WARNINGS)

# cppcheck is told the byte order that g++ and clang++ give x86-64, so that
# it checks the configuration they build.
lint:
	clang-tidy --quiet temp -- -x c++ -std=c++11
	cppcheck --enable=all --language=c++ --std=c++11 --error-exitcode=1 \
		--suppress=missingIncludeSystem --quiet \
		-D__ORDER_LITTLE_ENDIAN__=1234 -D__BYTE_ORDER__=1234 temp
	clang-format --dry-run --Werror temp
	shellcheck .ci/run tests/bench tests/matrix tests/valgrind tests/*.bats

# The Windows cases need MinGW-w64 and Wine; STRICT=1 makes their absence
# fail the check instead of skipping it.
check-windows:
	@if command -v $(WINDOWS_CXX) >/dev/null && command -v wine >/dev/null; \
	then \
		$(MAKE) --no-print-directory windows && \
		BIN=build/temp.exe $(BATS) --filter-tags windows tests/temp.bats; \
	else \
		echo "skipped: the Windows cases need the Debian packages" \
			"g++-mingw-w64-x86-64-posix, wine and wine64" >&2; \
		test -z "$(STRICT)"; \
	fi

bench: build/temp build/unchecked
	tests/bench build/temp build/unchecked

# temp less its write check, for the bench to show what the check costs.
build/unchecked: temp
	@mkdir -p $(@D)
	sed -e '/errno = 0;/d' -e '/if (!std::cout) {/,/^    }$$/d' temp \
		>build/unchecked.cc
	! cmp -s temp build/unchecked.cc
	$(CXX) $(CPPFLAGS) $(CXXFLAGS) build/unchecked.cc $(LDFLAGS) -o $@

install: build/temp
	$(INSTALL) -d $(DESTDIR)$(bindir)
	$(INSTALL_PROGRAM) build/temp $(DESTDIR)$(bindir)/temp

uninstall:
	rm -f $(DESTDIR)$(bindir)/temp

clean:
	rm -rf build

.PHONY: all windows run check test sanitize valgrind matrix lint \
	check-windows bench install uninstall clean
