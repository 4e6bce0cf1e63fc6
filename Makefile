# GNU Makefile for temp.
#
# The source has no extension, so it is compiled with -x c++, and the binary
# goes to build/ because it cannot sit beside a source of the same name.
# Paths reach the shell in single quotes (q below), or relative, so that no
# directory's name can run as shell code.

# The version.  The README, the manual page and NEWS name it too, and
# tests/docs.bats holds them to this one.
VERSION = 1.4.0

default_flags = -O2 -g -Wall -Wextra -Wpedantic
CXXFLAGS ?= $(default_flags)
# The Windows build has variables of its own: CPPFLAGS, CXXFLAGS and
# LDFLAGS are for the host's compiler.  Windows' own DLLs are all a Windows
# machine is sure to have, so the compiler's runtime is linked in.
WINDOWS_CXX = x86_64-w64-mingw32-g++-posix
WINDOWS_CXXFLAGS = $(default_flags)
WINDOWS_LDFLAGS = -static
BATS = bats
# The binary the behaviour suite tests, which may come from the environment.
BIN ?= build/temp

# The ports, one word each: Debian's name for the architecture, the cross
# compiler, which ARCH_CXX overrides (ARM64_CXX, ...), and the qemu-user
# command that runs its programs.  A big-endian one has no emulator: its
# build must stop on the guard.
PORTS = arm64=$(or $(ARM64_CXX),aarch64-linux-gnu-g++)=qemu-aarch64 \
	armel=$(or $(ARMEL_CXX),arm-linux-gnueabi-g++)=qemu-arm \
	armhf=$(or $(ARMHF_CXX),arm-linux-gnueabihf-g++)=qemu-arm \
	i386=$(or $(I386_CXX),i686-linux-gnu-g++)=qemu-i386 \
	mips64el=$(or $(MIPS64EL_CXX),mips64el-linux-gnuabi64-g++)=qemu-mips64el \
	mipsel=$(or $(MIPSEL_CXX),mipsel-linux-gnu-g++)=qemu-mipsel \
	ppc64el=$(or $(PPC64EL_CXX),powerpc64le-linux-gnu-g++)=qemu-ppc64le \
	riscv64=$(or $(RISCV64_CXX),riscv64-linux-gnu-g++)=qemu-riscv64 \
	s390x=$(or $(S390X_CXX),s390x-linux-gnu-g++)=

prefix = /usr/local
exec_prefix = $(prefix)
bindir = $(exec_prefix)/bin
datarootdir = $(prefix)/share
mandir = $(datarootdir)/man
man1dir = $(mandir)/man1
INSTALL = install
INSTALL_PROGRAM = $(INSTALL)
INSTALL_DATA = $(INSTALL) -m 644
STRIP = strip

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

# The stages' own builds, a row each, prerequisites of their stages where
# their tools are found: temp by g++ and by clang++ with the sanitizers
# (sanitize); by each, under each standard from C++11 on, at -O0 and
# hardened at -O2, with the warnings of the matrix (matrix), where C++23 is
# given by the draft name clang 14 knows; and by each port's cross compiler,
# linked statically, so that qemu-user needs no copy of the target's loader
# (ports).  Every matrix build fills what is left uninitialized with a
# pattern of set bits, so that a byte of the double that the program fails
# to zero shows in the line rather than pass as the zero a fresh stack
# happens to hold; glibc warns about _FORTIFY_SOURCE without optimization,
# so it goes with -O2.
SANITIZED = build/sanitize/g++/temp build/sanitize/clang++/temp
MATRIX_BUILDS = $(foreach cxx,g++ clang++,$(foreach std,c++11 c++14 c++17 \
	c++20 c++2b,$(foreach level,O0 O2,build/matrix/$(cxx)-$(std)-$(level)/temp)))
PORT_BUILDS = $(foreach port,$(PORTS),$(if $(word 3,$(subst =, ,$(port))), \
	build/ports/$(firstword $(subst =, ,$(port)))/temp))

# Each binary, and the host's object, is built by one command line, BUILD,
# which is kept in a .cmd file beside it, with the version its compiler
# gives.  That file is rewritten only when either changes, so new flags or
# another compiler rebuild the binary, and a make with nothing changed
# rebuilds nothing.  The compiler writes in a .d file beside it the headers
# it read, which are then prerequisites too.
BINARIES = build/temp.o build/temp build/temp.exe build/win64/temp.exe \
	build/bench/temp build/bench/temp-static build/bench/temp-unchecked \
	$(SANITIZED) $(MATRIX_BUILDS) $(PORT_BUILDS)

$(BINARIES): %: %.cmd
	$(if $(requires),@tests/need --require $@ $(requires))
	$(if $(building),,$(if $(filter $(tested),$@),@echo \
		"make: there is no $@: building it first" >&2))
	$(BUILD) -o $@

# depfile: where BUILD writes the headers it read.
depfile = -MD -MP -MF $(@:.cmd=).d

# A .cmd file's first line is the command; then the version its tool gives.
%.cmd: FORCE
	@mkdir -p $(@D)
	@{ printf '%s\n' $(call q,$(BUILD)) && \
		$(firstword $(BUILD)) --version 2>&1; } >$@.new; \
	if cmp -s $@.new $@; then rm $@.new; else mv -f $@.new $@; fi

-include $(wildcard $(addsuffix .d,$(BINARIES)))

FORCE:

# The host's program is compiled, then linked, in two commands, so that a
# build log shows the flags of each step (blhc reads them).
build/temp.o: temp
build/temp.o build/temp.o.cmd: BUILD = $(strip $(CXX) $(CPPFLAGS) \
	$(CXXFLAGS) $(depfile) -c -x c++ temp)
build/temp: build/temp.o
build/temp build/temp.cmd: BUILD = $(strip $(CXX) $(CXXFLAGS) $(LDFLAGS) \
	build/temp.o)
build/temp.exe build/win64/temp.exe: temp
build/temp.exe build/win64/temp.exe: requires = $(windows_need)
windows_build = $(WINDOWS_CXX) $(WINDOWS_CXXFLAGS) $(depfile) -x c++ temp \
	-x none $(WINDOWS_LDFLAGS)
build/temp.exe build/temp.exe.cmd: BUILD = $(windows_build)
# The one in the release: stripped of the debug information, which holds
# the build's path, and linked without the time stamp, so that anyone who
# builds the same source gets the same bytes.
build/win64/temp.exe build/win64/temp.exe.cmd: BUILD = $(windows_build) -s \
	-Wl,--no-insert-timestamp
# The bench's own builds, from the flags it is given, so that it compares
# like with like and leaves build/temp as it is: the program, the same
# linked statically, and the same less its write check.
bench_build = $(strip $(CXX) $(CPPFLAGS) $(CXXFLAGS) $(LDFLAGS) $(depfile) \
	-x c++)
build/bench/temp build/bench/temp.cmd: BUILD = $(bench_build) temp
build/bench/temp-static build/bench/temp-static.cmd: BUILD = $(bench_build) \
	temp -static
build/bench/temp-unchecked build/bench/temp-unchecked.cmd: \
	BUILD = $(bench_build) build/bench/unchecked.cc
build/bench/temp build/bench/temp-static: temp
build/bench/temp-unchecked: build/bench/unchecked.cc

build/bench/unchecked.cc: temp build-aux/unchecked
	@mkdir -p $(@D)
	build-aux/unchecked temp >$@

# The rows' builds, as above.
$(SANITIZED) $(MATRIX_BUILDS) $(PORT_BUILDS): temp
# row WORD: the WORDth word of a row's directory's name, split at -.
row = $(word $(1),$(subst -, ,$(notdir $(@D))))
hardened = -O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -D_GLIBCXX_ASSERTIONS \
	-fstack-protector-strong
build/sanitize/%: BUILD = $(notdir $(@D)) $(SANITIZE) $(depfile) -x c++ temp
build/matrix/%: BUILD = $(call row,1) -std=$(call row,2) $(MATRIX_WARNINGS) \
	$(if $(filter O0,$(call row,3)),-O0,$(hardened)) \
	-ftrivial-auto-var-init=pattern $(depfile) -x c++ temp
build/ports/%: BUILD = $(word 2,$(subst =, ,$(filter $(notdir $(@D))=%,$(PORTS)))) \
	$(default_flags) -static $(depfile) -x c++ temp

# Only the goals that build take a new compiler or new flags as a reason to
# rebuild: all, run and windows, a binary named, and the release's, which
# build the Windows program they hold (dist-windows and release, through
# the files they make).  The others take a program as it was built,
# whatever variables they are given, so that what is tested is what is
# installed: they build one only where there is none (as_built), saying
# so, and stop, rather than rebuild it with other variables or take it as
# it is, where its source is newer (fresh).
building = $(filter all run windows $(BINARIES) $(releasedir)/$(winname).zip \
	$(releasedir)/SHA256SUMS,$(or $(MAKECMDGOALS),all))
tested = build/temp build/temp.exe build/win64/temp.exe
as_built = $(if $(building),$(1),$(filter-out $(wildcard $(1)),$(1)))
fresh = @for b in $(filter $(BINARIES),$(1)); do \
	if [ -e "$$b" ] && [ temp -nt "$$b" ]; then \
	echo "make: temp is newer than $$b: run 'make $$b' again first," \
	"with the variables it was built with" >&2; exit 1; fi; done

# which COMMAND: COMMAND, if it is a path to a file, or where it is in PATH.
# Found by make itself, so that a dry run runs nothing to learn it.
which = $(firstword $(wildcard $(if $(findstring /,$(1)),$(1),\
	$(addsuffix /$(1),$(subst :, ,$(PATH))))))

# q TEXT: TEXT as one shell word, whatever it holds.
q = '$(subst ','\'',$(1))'

# A part of a check runs through tests/need, which runs it where its tools
# are found and otherwise skips it, naming their packages.
bats_need = bats=$(firstword $(BATS))
windows_need = g++-mingw-w64-x86-64-posix=$(WINDOWS_CXX)
windows_needs = $(windows_need) wine $(bats_need)

run: build/temp
	build/temp

# The stages run in a make of their own, so that the verdict, which sums up
# the parts they noted (tests/need), comes last, even under make -j.
check_stages = test sanitize valgrind matrix lint check-windows ports
check: $(call as_built,build/temp)
	$(call fresh,build/temp)
	@rm -f build/check-parts
	@CHECK_PARTS=$(call q,$(CURDIR)/build/check-parts) $(MAKE) \
		--no-print-directory $(check_stages)
	@tests/verdict check build/check-parts

# suite BIN: the behaviour suite on BIN, less the cases that cannot apply to
# it, which tests/suite names.
suite = env BIN=$(call q,$(1)) BATS=$(call q,$(BATS)) tests/suite

# A BIN of this tree's is built first; any other is the suite's to judge.
test: $(call as_built,$(filter $(BINARIES),$(BIN)))
	$(call fresh,$(BIN))
	tests/need 'the behaviour suite' $(bats_need) -- $(call suite,$(BIN))

# The rows a stage can build here, whose tools are found: the stage's script
# names the packages of the others.  clang++'s sanitizer runtime lies
# beside it, in a directory of its version, and of the target's name in
# newer LLVMs.
clang_asan = $(and $(call which,clang++),$(wildcard $(dir $(realpath \
	$(call which,clang++)))../lib/clang/*/lib/*/libclang_rt.asan*))
sanitize_rows = $(if $(call which,g++),build/sanitize/g++/temp) \
	$(if $(clang_asan),build/sanitize/clang++/temp)
matrix_rows = $(foreach cxx,g++ clang++,$(if $(call which,$(cxx)), \
	$(filter build/matrix/$(cxx)-%,$(MATRIX_BUILDS))))
port_rows = $(foreach port,$(PORTS),$(call port_row,$(subst =, ,$(port))))
port_row = $(if $(and $(word 3,$(1)),$(call which,$(word 2,$(1))), \
	$(call which,$(word 3,$(1)))),build/ports/$(word 1,$(1))/temp)

sanitize: $(sanitize_rows)
	BATS=$(call q,$(BATS)) tests/sanitize $(sanitize_rows)

valgrind: $(call as_built,build/temp)
	$(call fresh,build/temp)
	tests/need 'the valgrind stage' valgrind=valgrind -- \
		tests/valgrind build/temp

matrix: $(matrix_rows)
	tests/matrix $(matrix_rows)

# Each lint tool is a target of its own, run again only when what it reads,
# its command or its version has changed; tests/lint asks make for each, so
# that every one runs, and one run shows all there is to mend.
lint:
	MAKE=$(call q,$(MAKE)) tests/lint $(LINTS)

# Without the compiler there is nothing to build; tests/need then says so.
check-windows: $(if $(call which,$(WINDOWS_CXX)),$(call as_built, \
	build/temp.exe build/win64/temp.exe))
	$(call fresh,build/temp.exe build/win64/temp.exe)
	tests/need 'the suite on build/temp.exe' $(windows_needs) -- \
		$(call suite,build/temp.exe)
	tests/need 'the suite on build/win64/temp.exe' $(windows_needs) -- \
		$(call suite,build/win64/temp.exe)

# One stage, its architectures one at a time: side by side under make -j,
# they only crowd out the stages that take longest.
ports: $(port_rows)
	BATS=$(call q,$(BATS)) tests/ports $(foreach port,$(PORTS),$(call q,$(port)))

# The lint's passes: a stamp each, that the tool passed on its inputs.  The
# lines of standard error that match chatter whole are no finding, and are
# not shown.
LINTS = build/lint/clang-tidy build/lint/cppcheck build/lint/clang-format \
	build/lint/mandoc build/lint/shellcheck
$(LINTS): %: %.cmd
	@echo $(call q,$(BUILD))
	@$(BUILD) 2>$@.err; status=$$?; \
		grep -Evx -- $(call q,$(chatter)|) $@.err >&2; rm -f $@.err; \
		exit $$status
	@touch $@
# clang-tidy before LLVM 22 counts the warnings it was told to ignore, in
# the system's headers, even with --quiet.
build/lint/clang-tidy: temp .clang-tidy
build/lint/clang-tidy build/lint/clang-tidy.cmd: BUILD = clang-tidy --quiet \
	temp -- -x c++ -std=c++11
build/lint/clang-tidy: chatter = [0-9]+ warnings? generated\.
# cppcheck from 2.13 names its active checkers even with --quiet.  It is
# told the byte and word order that g++ and clang++ give x86-64, so that it
# checks the configuration they build.
build/lint/cppcheck: temp
build/lint/cppcheck build/lint/cppcheck.cmd: BUILD = cppcheck --enable=all \
	--language=c++ --std=c++11 --error-exitcode=1 \
	--suppress=missingIncludeSystem --quiet -D__ORDER_LITTLE_ENDIAN__=1234 \
	-D__BYTE_ORDER__=1234 -D__FLOAT_WORD_ORDER__=1234 temp
build/lint/cppcheck: chatter = nofile:0:0: information: Active checkers: .* \[checkersReport\]
build/lint/clang-format: temp .clang-format
build/lint/clang-format build/lint/clang-format.cmd: BUILD = clang-format \
	--dry-run --Werror temp
build/lint/mandoc: temp.1
build/lint/mandoc build/lint/mandoc.cmd: BUILD = mandoc -T lint -W warning temp.1
# Every shell script of the tree, known by its first line when shellcheck
# runs, so that a new one is never left out; every file that may be one is
# a prerequisite.  CI's are the repository's, not the release's.
build/lint/shellcheck: $(wildcard tests/* build-aux/* .ci/* .shellcheckrc)
build/lint/shellcheck build/lint/shellcheck.cmd: BUILD = shellcheck -x \
	$$(find tests build-aux .ci -type f 2>/dev/null | sort | xargs -r awk \
	'FNR == 1 && /^(\#!.*[\/ ](bash|bats)$$|\# shellcheck shell=bash$$)/ { \
	print FILENAME }')

# The harness: a suite for each part of the machinery, every tests/*.bats
# but the behaviour suite, side by side under make -j, and its own verdict.
harness_suites = $(patsubst tests/%.bats,harness-%,$(filter-out \
	tests/temp.bats,$(wildcard tests/*.bats)))
harness:
	@mkdir -p build
	@rm -f build/harness-parts
	@CHECK_PARTS=$(call q,$(CURDIR)/build/harness-parts) $(MAKE) \
		--no-print-directory $(harness_suites)
	@tests/verdict harness build/harness-parts
$(harness_suites): harness-%:
	tests/need 'the harness: $*' $(bats_need) -- $(BATS) tests/$*.bats

bench: build/bench/temp build/bench/temp-static build/bench/temp-unchecked
	tests/bench $^

install: $(call as_built,build/temp)
	$(call fresh,build/temp)
	$(INSTALL) -d $(call q,$(DESTDIR)$(bindir)) $(call q,$(DESTDIR)$(man1dir))
	$(INSTALL_PROGRAM) build/temp $(call q,$(DESTDIR)$(bindir)/temp)
	$(INSTALL_DATA) temp.1 $(call q,$(DESTDIR)$(man1dir)/temp.1)

# STRIP must be the target's strip for a cross build.
install-strip:
	$(MAKE) INSTALL_PROGRAM=$(call q,$(INSTALL_PROGRAM) -s \
		--strip-program=$(STRIP)) install

installcheck:
	tests/need 'the suite on the installed temp' $(bats_need) -- \
		$(call suite,$(DESTDIR)$(bindir)/temp)

uninstall:
	rm -f $(call q,$(DESTDIR)$(bindir)/temp) \
		$(call q,$(DESTDIR)$(man1dir)/temp.1)

# A release: the source, the Windows program, their checksums, and in
# BUILDINFO the Debian release and the tools that made them, in
# build/release.  All that goes in is dated source_date, and nothing of the
# builder's (owner, umask, time zone, order of a directory) reaches it, so
# the same source gives the same bytes wherever and whenever it is made.
releasedir = build/release
distname = temp-$(VERSION)
winname = $(distname)-win64
# The files of the source release: all that git tracks but .gitignore and
# .ci/, which serve the repository alone.
DISTFILES = .clang-format .clang-tidy HACKING.md LICENSE Makefile NEWS \
	README.md README-windows.txt build-aux/tarball build-aux/unchecked temp \
	temp.1 tests/bench tests/build.bats tests/distcheck tests/docs.bats \
	tests/expected tests/fixture.py tests/guard tests/harness.bash \
	tests/line tests/lint tests/matrix tests/need tests/packages \
	tests/ports tests/release.bats tests/sanitize tests/skip.bats tests/stage \
	tests/suite tests/suite.bats tests/temp.bash tests/temp.bats \
	tests/valgrind tests/verdict
# SOURCE_DATE_EPOCH when it is set; else the last commit's time; else, in
# an unpacked tarball, the newest of its files' times, which unpacking sets
# to the time the tarball was made with.  In a repository that git cannot
# read there is no date to take, and the release stops, saying so.
source_date = $(strip $(or $(SOURCE_DATE_EPOCH),$(if $(wildcard .git), \
	$(shell git log -1 --format=%ct 2>/dev/null), \
	$(shell stat -c %Y $(DISTFILES) | sort -n | tail -n 1))))
dated = @test -n '$(source_date)' || { echo 'make: no date for the release:' \
	'git cannot read the last commit here; set SOURCE_DATE_EPOCH' >&2; \
	exit 1; }

dist: $(releasedir)/$(distname).tar.gz

# The tar is written whole before gzip reads it, so that a failure of
# either leaves neither behind.
$(releasedir)/$(distname).tar.gz: FORCE
	$(dated)
	@tests/need --require 'make dist' python3=python3
	mkdir -p $(@D)
	build-aux/tarball $(source_date) $(distname) $(DISTFILES) \
		>build/$(distname).tar && gzip -9n <build/$(distname).tar >$@; \
		status=$$?; rm -f build/$(distname).tar; exit $$status

# The goals that make the Windows program's release name every package
# they lack before they build anything; then they build it, with the
# variables they are given.
dist-windows:
	@tests/need --require 'make dist-windows' $(windows_need) zip=zip
	@$(MAKE) --no-print-directory $(releasedir)/$(winname).zip

# zip takes its dates in local time, and adds to a zip that is there.  A
# Windows user gets a README of their own, and the licence, as .txt files,
# which Windows opens.
$(releasedir)/$(winname).zip: build/win64/temp.exe LICENSE README-windows.txt \
	FORCE
	$(dated)
	rm -rf build/dist-windows $@
	mkdir -p build/dist-windows/$(winname) $(@D)
	cp build/win64/temp.exe build/dist-windows/$(winname)
	cp LICENSE build/dist-windows/$(winname)/LICENSE.txt
	cp README-windows.txt build/dist-windows/$(winname)/README.txt
	cd build/dist-windows/$(winname) && chmod 755 temp.exe && \
		chmod 644 LICENSE.txt README.txt && touch -d @$(source_date) *
	cd build/dist-windows && TZ=UTC0 zip -q -X -D ../../$@ \
		$(winname)/LICENSE.txt $(winname)/README.txt $(winname)/temp.exe

release:
	@tests/need --require 'make release' python3=python3 $(windows_need) \
		zip=zip
	@$(MAKE) --no-print-directory $(releasedir)/SHA256SUMS

$(releasedir)/SHA256SUMS: $(releasedir)/$(distname).tar.gz \
	$(releasedir)/$(winname).zip
	cd $(@D) && sha256sum $(distname).tar.gz $(winname).zip >SHA256SUMS
	{ . /etc/os-release && echo "made on $$PRETTY_NAME, with"; \
		python3 --version; gzip --version | sed 1q; \
		$(WINDOWS_CXX) --version | sed 1q; zip -v | sed -n 2p; \
		} >$(@D)/BUILDINFO

# The tarball, unpacked afresh, must build, pass every check, install and
# uninstall cleanly, and make itself again, byte for byte.
distcheck: dist
	STRICT=$(call q,$(STRICT)) tests/distcheck $(releasedir)/$(distname).tar.gz

clean:
	rm -rf build

.PHONY: all windows run check test sanitize valgrind matrix lint \
	check-windows ports harness $(harness_suites) bench install \
	install-strip installcheck uninstall dist dist-windows release \
	distcheck clean FORCE
