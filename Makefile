# GNU Makefile for temp.
#
# The source has no extension, so it is compiled with -x c++, and the binary
# goes to build/ because it cannot sit beside a source of the same name.

# The one place the version is written; the README, the manual page and
# NEWS name it too, and tests/make.bats holds them to it.
VERSION = 1.0.0

CXXFLAGS ?= -O2 -g -Wall -Wextra -Wpedantic
# The cross builds have flags of their own: the host's CPPFLAGS, CXXFLAGS and
# LDFLAGS are for the host's compiler.  Windows' own DLLs are all a Windows
# machine is sure to have, so the compiler's runtime is linked in.
WINDOWS_CXX = x86_64-w64-mingw32-g++-posix
WINDOWS_CXXFLAGS = -O2 -g -Wall -Wextra -Wpedantic
WINDOWS_LDFLAGS = -static
AARCH64_CXX = aarch64-linux-gnu-g++
S390X_CXX = s390x-linux-gnu-g++
BATS = bats
# The binary the behaviour suite tests.
BIN = build/temp

prefix = /usr/local
exec_prefix = $(prefix)
bindir = $(exec_prefix)/bin
datarootdir = $(prefix)/share
mandir = $(datarootdir)/man
man1dir = $(mandir)/man1
INSTALL = install
INSTALL_PROGRAM = $(INSTALL)
INSTALL_DATA = $(INSTALL) -m 644

# Warnings for the matrix builds, where any warning fails.
MATRIX_WARNINGS = -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion \
	-Wshadow -Wold-style-cast -Werror
SANITIZE = -O0 -g -fsanitize=address,undefined -fno-sanitize-recover=all

# Under make -j, each stage's output is shown whole when it ends, not mixed
# with the others'.
MAKEFLAGS += --output-sync=target

# A recipe that fails leaves no half-written target to pass for a good one.
.DELETE_ON_ERROR:

all: build/temp

windows: build/temp.exe

# Each binary is built by one command line, BUILD, which is kept in a .cmd
# file beside it.  That file is rewritten only when the line changes, so new
# flags or another compiler rebuild the binary, and a make with nothing
# changed rebuilds nothing.
BINARIES = build/temp build/temp.exe build/win64/temp.exe \
	build/asan-g++/temp build/asan-clang++/temp build/aarch64/temp \
	build/temp-static build/temp-unchecked

$(BINARIES): %: %.cmd temp
	$(BUILD) -o $@

%.cmd: FORCE
	@mkdir -p $(@D)
	@printf '%s\n' '$(subst ','\'',$(BUILD))' | cmp -s - $@ || \
		printf '%s\n' '$(subst ','\'',$(BUILD))' >$@

FORCE:

# host_build SOURCE: the host's build of SOURCE, with the user's flags.
host_build = $(CXX) $(CPPFLAGS) $(CXXFLAGS) -x c++ $(1) -x none $(LDFLAGS)
build/temp build/temp.cmd: BUILD = $(call host_build,temp)
windows_build = $(WINDOWS_CXX) $(WINDOWS_CXXFLAGS) -x c++ temp -x none \
	$(WINDOWS_LDFLAGS)
build/temp.exe build/temp.exe.cmd: BUILD = $(windows_build)
# The one in the release: stripped of the debug information, which holds
# the build's path, and linked without the time stamp, so that anyone who
# builds the same source gets the same bytes.
build/win64/temp.exe build/win64/temp.exe.cmd: BUILD = $(windows_build) -s \
	-Wl,--no-insert-timestamp
build/asan-g++/temp build/asan-g++/temp.cmd: BUILD = g++ $(SANITIZE) \
	-x c++ temp
build/asan-clang++/temp build/asan-clang++/temp.cmd: BUILD = clang++ \
	$(SANITIZE) -x c++ temp
# Linked statically, so that qemu-user needs no copy of the target's loader.
build/aarch64/temp build/aarch64/temp.cmd: BUILD = $(AARCH64_CXX) -O2 -g \
	-Wall -Wextra -Wpedantic -static -x c++ temp
# The bench's two variants: all linked in, and less the write check.
build/temp-static build/temp-static.cmd: BUILD = $(call host_build,temp) \
	-static
build/temp-unchecked build/temp-unchecked.cmd: BUILD = \
	$(call host_build,build/temp-unchecked.cc)

build/temp-unchecked: build/temp-unchecked.cc

build/temp-unchecked.cc: temp tests/unchecked
	@mkdir -p $(@D)
	tests/unchecked temp >$@

# which COMMAND: COMMAND, if it is a path to a file, or where it is in PATH.
# Found by make itself, so that a dry run runs nothing to learn it.
which = $(firstword $(wildcard $(if $(findstring /,$(1)),$(1),\
	$(addsuffix /$(1),$(subst :, ,$(PATH))))))

# skip WHAT,PACKAGES: a stage whose tools are missing is skipped, and fails
# under STRICT=1.
skip = echo "skipped: $(1) need the Debian packages $(2)" >&2; \
	test "$(STRICT)" != 1

run: build/temp
	build/temp

check: test sanitize valgrind matrix lint check-windows ports harness

test: $(BIN)
	BIN="$(BIN)" $(BATS) tests/temp.bats

sanitize: build/asan-g++/temp build/asan-clang++/temp
	BIN=build/asan-g++/temp $(BATS) tests/temp.bats
	BIN=build/asan-clang++/temp $(BATS) tests/temp.bats

valgrind: build/temp
	tests/valgrind build/temp

matrix:
	tests/matrix $(MATRIX_WARNINGS)

lint:
	tests/lint

ifneq ($(and $(call which,$(WINDOWS_CXX)),$(call which,wine)),)
check-windows: build/temp.exe build/win64/temp.exe
	BIN=build/temp.exe $(BATS) tests/temp.bats
	BIN=build/win64/temp.exe $(BATS) tests/temp.bats
else
check-windows:
	@$(call skip,the Windows cases,g++-mingw-w64-x86-64-posix wine wine64)
endif

ifneq ($(and $(call which,$(AARCH64_CXX)),$(call which,qemu-aarch64),$(call which,$(S390X_CXX))),)
ports: build/aarch64/temp
	EMULATOR=qemu-aarch64 BIN=build/aarch64/temp $(BATS) tests/temp.bats
	tests/guard $(S390X_CXX)
else
ports:
	@$(call skip,the ports,g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user)
endif

# The build, the install and the suite's own harness.
harness:
	$(BATS) tests/make.bats

bench: build/temp build/temp-static build/temp-unchecked
	tests/bench build/temp build/temp-static build/temp-unchecked

install: build/temp
	$(INSTALL) -d "$(DESTDIR)$(bindir)" "$(DESTDIR)$(man1dir)"
	$(INSTALL_PROGRAM) build/temp "$(DESTDIR)$(bindir)/temp"
	$(INSTALL_DATA) temp.1 "$(DESTDIR)$(man1dir)/temp.1"

installcheck:
	BIN="$(DESTDIR)$(bindir)/temp" $(BATS) tests/temp.bats

uninstall:
	rm -f "$(DESTDIR)$(bindir)/temp" "$(DESTDIR)$(man1dir)/temp.1"

# A release: the source, the Windows program, and their checksums, in
# build/release.  All that goes in is dated source_date, and nothing of the
# builder's (owner, umask, time zone, order of a directory) reaches it, so
# the same source gives the same bytes wherever and whenever it is made.
releasedir = build/release
distname = temp-$(VERSION)
winname = $(distname)-win64
# The files of the source release: all that git tracks but .gitignore and
# .ci/, which serve the repository alone.
DISTFILES = .clang-format .clang-tidy LICENSE Makefile NEWS README.md temp \
	temp.1 tests/bench tests/distcheck tests/expected tests/guard \
	tests/lint tests/make.bats tests/matrix tests/temp.bats \
	tests/unchecked tests/valgrind
# SOURCE_DATE_EPOCH when it is set; else the last commit's time; else, in
# an unpacked tarball, the newest of its files' times, which unpacking sets
# to the time the tarball was made with.
source_date = $(strip $(or $(SOURCE_DATE_EPOCH),$(if $(wildcard .git), \
	$(shell git log -1 --format=%ct), \
	$(shell stat -c %Y $(DISTFILES) | sort -n | tail -n 1))))

dist: $(releasedir)/$(distname).tar.gz

$(releasedir)/$(distname).tar.gz: FORCE
	rm -rf build/dist
	mkdir -p build/dist/$(distname) $(@D)
	cp --parents $(DISTFILES) build/dist/$(distname)
	tar -C build/dist --format=ustar --sort=name --owner=0 --group=0 \
		--numeric-owner --mode=go-w,a+rX --mtime=@$(source_date) \
		-cf build/dist/$(distname).tar $(distname)
	gzip -9n <build/dist/$(distname).tar >$@

dist-windows: $(releasedir)/$(winname).zip

# zip takes its dates in local time, and adds to a zip that is there.
$(releasedir)/$(winname).zip: build/win64/temp.exe LICENSE README.md FORCE
	rm -rf build/dist-windows $@
	mkdir -p build/dist-windows/$(winname) $(@D)
	cp build/win64/temp.exe LICENSE README.md build/dist-windows/$(winname)
	cd build/dist-windows/$(winname) && chmod 755 temp.exe && \
		chmod 644 LICENSE README.md && touch -d @$(source_date) *
	cd build/dist-windows && TZ=UTC0 zip -q -X -D "$(CURDIR)/$@" \
		$(winname)/LICENSE $(winname)/README.md $(winname)/temp.exe

release: $(releasedir)/SHA256SUMS

$(releasedir)/SHA256SUMS: $(releasedir)/$(distname).tar.gz \
	$(releasedir)/$(winname).zip
	cd $(@D) && sha256sum $(distname).tar.gz $(winname).zip >SHA256SUMS

# The tarball, unpacked afresh, must build, pass every check, install and
# uninstall cleanly, and make itself again, byte for byte.
distcheck: dist
	STRICT="$(STRICT)" tests/distcheck $(releasedir)/$(distname).tar.gz

clean:
	rm -rf build

.PHONY: all windows run check test sanitize valgrind matrix lint \
	check-windows ports harness bench install installcheck uninstall \
	dist dist-windows release distcheck clean FORCE
