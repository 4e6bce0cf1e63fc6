# GNU Makefile for temp.
#
# The source has no extension, so it is compiled with -x c++, and the binary
# goes to build/ because it cannot sit beside a source of the same name.
# Each binary is a file target of its source and of the headers the
# compiler names in its depfile, and the Windows programs of their version
# resource too, which the Makefile writes, so make rebuilds what is older
# than those, and nothing else: a new compiler or new flags take
# `make clean` first.
# Paths reach the shell in single quotes (q below), or relative, so that no
# directory's name can run as shell code.

# The version; NEWS names it too, with its date.
VERSION = 1.6.3

default_flags = -O2 -g -Wall -Wextra -Wpedantic
CXXFLAGS ?= $(default_flags)
# The Windows build has variables of its own: CPPFLAGS, CXXFLAGS and
# LDFLAGS are for the host's compiler.  Windows' own DLLs are all a Windows
# machine is sure to have, so the compiler's runtime is linked in.
WINDOWS_CXX = x86_64-w64-mingw32-g++-posix
WINDOWS_CXXFLAGS = $(default_flags)
WINDOWS_LDFLAGS = -static
WINDRES = x86_64-w64-mingw32-windres
# The bats command that runs the suites; the word bats, given to
# tests/need, stands for it.
BATS = bats
export BATS
# The binary the behaviour suite tests, which may come from the environment.
BIN ?= build/temp

# The ports the ports stage runs, by Debian's names for their
# architectures (PORTS='arm64 s390x'); by default, every one that
# tests/ports.list names, as tests/ports reads it, once.
PORTS := $(shell tests/ports --list | cut -d' ' -f1)
# The standards the matrix builds under, and the lint's tools.
MATRIX_STANDARDS = c++11 c++14 c++17 c++20 c++2b
LINTS = clang-tidy cppcheck clang-format mandoc shellcheck pyflakes3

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

# Under make -j, each stage's output is shown whole when it ends, not mixed
# with the others'.
MAKEFLAGS += --output-sync=target

# A recipe that fails leaves no half-written target to pass for a good one.
.DELETE_ON_ERROR:

all: build/temp

windows: build/temp.exe

# q TEXT: TEXT as one shell word, whatever it holds.
q = '$(subst ','\'',$(1))'
# depfile: where the compiler names the headers it read.
depfile = -MD -MP -MF $@.d
-include build/*.d build/*/*.d

# The host's program is compiled, then linked, in two commands, so that a
# build log shows the flags of each step (blhc reads them).
build/temp.o: temp
	@mkdir -p $(@D)
	$(CXX) $(CPPFLAGS) $(CXXFLAGS) $(depfile) -c -x c++ temp -o $@

build/temp: build/temp.o
	$(CXX) $(CXXFLAGS) $(LDFLAGS) build/temp.o -o $@

# The Windows program, with a version resource that its Properties show.
# The one in the release is stripped of the debug information, which holds
# the build's path, and linked without the time stamp, so that anyone who
# builds the same source gets the same bytes.  check-windows tests both,
# as these rules build them.  windows_need is shell words, a
# PACKAGE=PROGRAM each, for tests/need.
windows_need = $(call q,g++-mingw-w64-x86-64-posix=$(WINDOWS_CXX)) \
	$(call q,binutils-mingw-w64-x86-64=$(WINDRES))
# The PE header asks for the first Windows that has all the program calls,
# Vista (6.0), for its runtime's GetTickCount64, as README-windows.txt says.
windows_version = -Wl,--major-os-version,6,--minor-os-version,0 \
	-Wl,--major-subsystem-version,6,--minor-subsystem-version,0
windows_build = $(call q,$(WINDOWS_CXX)) $(WINDOWS_CXXFLAGS) -x c++ temp \
	-x none $(windows_version) $(WINDOWS_LDFLAGS) build/version.o

build/version.rc: Makefile build-aux/version-rc
	@mkdir -p $(@D)
	build-aux/version-rc $(VERSION) >$@

build/version.o: build/version.rc
	@tests/need --require 'the Windows program' $(windows_need)
	$(call q,$(WINDRES)) -O coff build/version.rc -o $@

build/temp.exe: temp build/version.o
	$(windows_build) $(depfile) -o $@

build/win64/temp.exe: temp build/version.o
	@mkdir -p $(@D)
	$(windows_build) -s -Wl,--no-insert-timestamp $(depfile) -o $@

# The bench's own builds, from the flags it is given, so that it compares
# like with like and leaves build/temp as it is: the program, the same
# linked statically, and the same less its write check, cut by sed, as the
# harness makes its faulty programs: the clearing of errno, and all from
# the test of the stream's state to the last return.  A source that sed no
# longer changes stops it, rather than bench temp against itself.
bench_build = $(CXX) $(CPPFLAGS) $(CXXFLAGS) $(LDFLAGS) $(depfile) -x c++
build/bench/temp: temp
	@mkdir -p $(@D)
	$(bench_build) temp -o $@
build/bench/temp-static: temp
	@mkdir -p $(@D)
	$(bench_build) temp -static -o $@
build/bench/temp-unchecked: build/bench/unchecked.cc
	$(bench_build) build/bench/unchecked.cc -o $@
unchecked = /^[[:space:]]*errno = 0;$$/d; /^[[:space:]]*bool failed = !std::cout;$$/,/^[[:space:]]*return EXIT_SUCCESS;$$/{/return EXIT_SUCCESS;/!d}
build/bench/unchecked.cc: temp Makefile
	@mkdir -p $(@D)
	sed '$(unchecked)' temp >$@
	@! cmp -s temp $@ || { echo "make: sed cut nothing from temp for $@" >&2; \
		exit 1; }

run: build/temp
	build/temp

# make check judges the program: the stages below, side by side under
# make -j, and then its verdict.  Each stage notes, in build/parts/STAGE,
# the parts it ran and skipped, for the verdict, which needs every stage's.
# A stage whose tools are missing is skipped by tests/need, naming them;
# but bats, without which nothing is tested, stops it.
# The sanitize and ports stages are a goal for each row, sanitize-COMPILER
# and port-ARCH, and the ports' word order guard one of its own, so that
# make -j runs them side by side too: those goals are check's parts.
check_stages = test sanitize valgrind matrix lint check-windows ports
sanitize_goals = sanitize-g++ sanitize-clang++
port_goals = $(addprefix port-,$(PORTS))
check_parts = $(patsubst sanitize,$(sanitize_goals),$(patsubst \
	ports,$(port_goals) word-order,$(check_stages)))
# make harness judges the machinery: a suite for each part of it, every
# tests/*.bats but the behaviour suite, and then its own verdict.
harness_suites = $(patsubst tests/%.bats,harness-%,$(filter-out \
	tests/temp.bats,$(wildcard tests/*.bats)))
check: $(patsubst %,build/logs/%.log,$(check_parts))
	@tests/verdict check $(addprefix build/parts/,$(check_parts))

# Each part of check and harness is a make of its own goal, as Automake
# runs a test: its output goes to build/logs/PART.log and a line says how
# it ended (tests/part), so that a failure stops no other part.  What
# several parts take, the program, is made first, once.  A dry run (make
# -n) runs the goal's make alone, which runs nothing.
dry_run = $(findstring n,$(firstword -$(MAKEFLAGS)))
build/logs/%.log: FORCE
	@$(if $(dry_run),,tests/part $* )$(MAKE) --no-print-directory $*
build/logs/test.log: $(filter build/%,$(BIN))
build/logs/valgrind.log: build/temp

$(check_stages) $(sanitize_goals) $(port_goals) word-order $(harness_suites): \
	export CHECK_PARTS = \
	$(CURDIR)/build/parts/$@
parts = @mkdir -p build/parts && rm -f $(call q,$(CHECK_PARTS))

# runner BIN: the behaviour suite on BIN, less the cases that cannot apply
# to it, which tests/runner names.  A run that cannot test is no pass, so
# it stops where bats is missing.  A case builds a preload with CXX.
runner = tests/need --require 'the behaviour suite' bats -- \
	env BIN=$(call q,$(1)) CXX=$(call q,$(CXX)) tests/runner

# A BIN of this tree's is built first; any other is the suite's to judge.
test: $(filter build/%,$(BIN))
	$(parts)
	$(call runner,$(BIN))

# The stages that build their own programs, a row each, decide which rows
# their tools allow, and build them afresh from the source.
sanitize: $(sanitize_goals)
$(sanitize_goals): sanitize-%:
	$(parts)
	tests/sanitize $*

valgrind: build/temp
	$(parts)
	tests/need 'the valgrind stage' valgrind=valgrind -- \
		tests/valgrind build/temp

matrix:
	$(parts)
	tests/matrix $(MATRIX_STANDARDS)

lint:
	$(parts)
	tests/lint $(LINTS)

# The Windows programs, as make builds them where their tools are found;
# then the suite on each, under Wine.  The first line holds $(MAKE), so
# make -n runs it too: it notes no part, as make -n makes no build/parts.
windows_exes = build/temp.exe build/win64/temp.exe
check-windows:
	$(parts)
	CHECK_PARTS= tests/need 'the Windows programs' $(windows_need) -- \
		$(MAKE) --no-print-directory $(windows_exes)
	tests/windows $(windows_need) -- $(windows_exes)

# Where a double's words lie is the host compiler's to be told, once.
ports: $(port_goals) word-order
word-order:
	$(parts)
	tests/need 'the word order guard' -- tests/guard --word-order
$(port_goals): port-%:
	$(parts)
	CXXFLAGS=$(call q,$(default_flags)) tests/ports $*

# A suite runs whole: FAULTS, which picks rows of tests/cases.bats for one
# who runs it alone, is not for it.
harness: $(patsubst %,build/logs/%.log,$(harness_suites))
	@tests/verdict harness $(addprefix build/parts/,$(harness_suites))
$(harness_suites): harness-%:
	$(parts)
	tests/need --require 'the harness: $*' bats -- env -u FAULTS \
		$(BATS) tests/$*.bats

# What the checks are made of, each list from its one home, for a reader:
# the parts of check and harness, the lint's tools, the matrix's
# standards, the ports and every suite's cases.
list:
	@echo 'make check, its parts: $(check_parts)'
	@echo 'make harness, its parts: $(harness_suites)'
	@echo 'the lint (LINTS): $(LINTS)'
	@echo 'the matrix (MATRIX_STANDARDS): $(MATRIX_STANDARDS)'
	@echo 'the ports (tests/ports.list): architecture, triplet, proof, link'
	@tests/ports --list | sed 's/^/  /'
	@for suite in tests/*.bats; do echo "the cases of $$suite:"; \
		sed -n 's/^@test "\(.*\)" {$$/  \1/p' "$$suite"; done

bench: build/bench/temp build/bench/temp-static build/bench/temp-unchecked
	tests/bench $^

install: build/temp
	$(INSTALL) -d $(call q,$(DESTDIR)$(bindir)) $(call q,$(DESTDIR)$(man1dir))
	$(INSTALL_PROGRAM) build/temp $(call q,$(DESTDIR)$(bindir)/temp)
	$(INSTALL_DATA) temp.1 $(call q,$(DESTDIR)$(man1dir)/temp.1)

# STRIP must be the target's strip for a cross build.
install-strip:
	$(MAKE) INSTALL_PROGRAM=$(call q,$(INSTALL_PROGRAM) -s \
		--strip-program=$(STRIP)) install

installcheck:
	$(call runner,$(DESTDIR)$(bindir)/temp)

uninstall:
	rm -f $(call q,$(DESTDIR)$(bindir)/temp) \
		$(call q,$(DESTDIR)$(man1dir)/temp.1)

# A release: the source, the Windows program, their checksums, and in
# BUILDINFO the Debian release and the tools that made them, in
# build/release.  All that goes in is dated source_date, and nothing of the
# builder's (owner, umask, time zone, order of a directory) reaches it, so
# the same source gives the same bytes wherever and whenever it is made.
# The source release's files are those build-aux/distfiles lists.
releasedir = build/release
# The version the tarball names, which is VERSION only in its release's
# commit (build-aux/version), asked once, where a goal needs it.
dist_version = $(eval dist_version := $$(shell build-aux/version \
	$(VERSION)))$(dist_version)
distname = temp-$(dist_version)
winname = $(distname)-win64
# SOURCE_DATE_EPOCH when it is set; else the last commit's time; else, in
# an unpacked tarball, the date its list of files carries, which no touch
# of a file changes; else, in a copy of the tree, the newest of its files'
# times.  In a repository that git cannot read there is no date to take,
# and the release stops, saying so.
manifest = build-aux/release-files
source_date = $(strip $(or $(SOURCE_DATE_EPOCH),$(if $(wildcard .git), \
	$(shell git log -1 --format=%ct 2>/dev/null), \
	$(if $(wildcard $(manifest)), \
	$(shell sed -n 's/^\# SOURCE_DATE_EPOCH=//p' $(manifest)), \
	$(shell build-aux/distfiles | xargs -d '\n' stat -c %Y | sort -n | tail -n 1)))))
dated = @test -n '$(source_date)' || { echo 'make: no date for the release:' \
	'git cannot read the last commit here; set SOURCE_DATE_EPOCH' >&2; \
	exit 1; }

dist: $(releasedir)/$(distname).tar.gz

# Made afresh each time, as a new file needs no list to name it.  The tar
# is written whole before gzip reads it, so that a failure of either
# leaves neither behind; and what tar reads of the tarball must be the
# release's files, each one, and the two build-aux/tarball writes, so that
# no failure unseen passes for a tarball.
$(releasedir)/$(distname).tar.gz: FORCE
	$(dated)
	@tests/need --require 'make dist' python3=python3
	mkdir -p $(@D)
	build-aux/distfiles >build/distfiles
	build-aux/tarball $(source_date) $(distname) $(dist_version) \
		<build/distfiles \
		>build/$(distname).tar && gzip -9n <build/$(distname).tar >$@; \
		status=$$?; rm -f build/$(distname).tar; exit $$status
	tar -tzf $@ >build/distfiles.held
	{ cat build/distfiles; echo $(manifest); echo .tarball-version; } | \
		LC_ALL=C sort -u | sed 's|^|$(distname)/|' >build/distfiles.want
	grep -v '/$$' build/distfiles.held | LC_ALL=C sort | \
		diff build/distfiles.want - >&2 || { echo "make dist: $@ does" \
		"not hold the release's files: < lacks, > has besides" >&2; exit 1; }

# The goals that make the Windows program's release name every package
# they lack before they build anything.
dist-windows:
	@tests/need --require 'make dist-windows' python3=python3 \
		$(windows_need) zip=zip
	@$(MAKE) --no-print-directory $(releasedir)/$(winname).zip

# The release's zip is its tarball's: made, with that Makefile's defaults,
# in the tarball just made, unpacked afresh, so that neither what build/
# holds nor the variables the caller gave reach it.  Its make is no part
# of this one's, and a dry run runs none.
$(releasedir)/$(winname).zip: $(releasedir)/$(distname).tar.gz
	rm -rf build/dist-windows $@
	mkdir -p build/dist-windows
	tar -xzf $< -C build/dist-windows
	$(if $(dry_run),: ,env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
		SOURCE_DATE_EPOCH=$(source_date) $(MAKE)) --no-print-directory \
		-C build/dist-windows/$(distname) build/$(winname).zip
	cp build/dist-windows/$(distname)/build/$(winname).zip $@

# The zip of this tree's build/win64/temp.exe.  zip takes its dates in
# local time, and adds to a zip that is there.  A Windows user gets a
# README of their own, and the licence, as .txt files with CR LF line
# ends, which every Notepad shows as lines.  Made afresh each time, as the
# tarball is: its date is the commit's, which no file's time follows.
build/$(winname).zip: build/win64/temp.exe LICENSE README-windows.txt FORCE
	$(dated)
	rm -rf build/zip $@
	mkdir -p build/zip/$(winname)
	cp build/win64/temp.exe build/zip/$(winname)
	sed 's/$$/\r/' LICENSE >build/zip/$(winname)/LICENSE.txt
	sed 's/$$/\r/; s/@VERSION@/$(dist_version)/g' README-windows.txt \
		>build/zip/$(winname)/README.txt
	cd build/zip/$(winname) && chmod 755 temp.exe && \
		chmod 644 LICENSE.txt README.txt && touch -d @$(source_date) *
	cd build/zip && TZ=UTC0 zip -q -X -D ../$(winname).zip \
		$(winname)/LICENSE.txt $(winname)/README.txt $(winname)/temp.exe

# A release is of a version NEWS dates, temp VERSION (DATE), which the
# Debian changelog's first entry and the RPM spec's Version package, and
# the manual page bears, the date and, in its footer, the version, each difference named at once;
# and it is made from one commit, so that anyone can check it out and make
# it again: the tree must be VERSION's release commit (build-aux/version),
# or an unpacked tarball of it, and in a git work tree (a clone, or a
# linked worktree, whose .git is a file) no tracked file may differ from
# it, nor in an unpacked tarball from what the tarball held, each that
# does named.  What neither lists, a build or a staged install, is none of
# the release's.
release:
	@tests/need --require 'make release' python3=python3 $(windows_need) \
		zip=zip
	@heading=$$(sed 1q NEWS); case $$heading in \
	'temp $(VERSION) ('[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]')') ;; \
	*) echo "make release: NEWS begins '$$heading', not" \
		"'temp $(VERSION) (YYYY-MM-DD)': $(VERSION) is not released" \
		"here; make dist makes a trial tarball" >&2; exit 1 ;; \
	esac; \
	dated=$${heading#*(}; dated=$${dated%)}; differ=; \
	packaged=$$(sed -n '1s/^temp (\(.*\)-[^-]*) .*/\1/p' \
		packaging/debian/changelog); \
	if [ "$$packaged" != '$(VERSION)' ]; then differ=1; \
		echo "make release: packaging/debian/changelog's first entry" \
			"is for '$$packaged', not $(VERSION)" >&2; fi; \
	manual=$$(sed -n 's/^\.Dd //p' temp.1); \
	if [ "$$(LC_ALL=C date -u -d "$$manual" +%F 2>/dev/null)" != "$$dated" ]; \
	then differ=1; echo "make release: temp.1 is dated '$$manual'," \
		"not NEWS's $$dated" >&2; fi; \
	specified=$$(sed -n 's/^Version: *//p' packaging/temp.spec); \
	if [ "$$specified" != '$(VERSION)' ]; then differ=1; \
		echo "make release: packaging/temp.spec's Version is" \
			"'$$specified', not $(VERSION)" >&2; fi; \
	footer=$$(sed -n 's/^\.Os //p' temp.1); \
	if [ "$$footer" != 'temp $(VERSION)' ]; then differ=1; \
		echo "make release: temp.1's footer (.Os) names '$$footer'," \
			"not 'temp $(VERSION)'" >&2; fi; \
	if [ -n "$$differ" ]; then exit 1; fi
	@if [ '$(dist_version)' != '$(VERSION)' ]; then \
		echo "make release: this tree is $(dist_version), not the" \
			"release commit of $(VERSION), the first whose NEWS dates it" >&2; \
		if [ "$$(git rev-parse --is-shallow-repository 2>/dev/null)" = true ]; \
		then echo "make release: this clone is shallow: its history cannot" \
			"tell which commit is the release's; git fetch --unshallow" >&2; \
		fi; \
		exit 1; \
	fi
	@if [ -e .git ]; then \
		changed=$$(git status --porcelain --untracked-files=no) || exit 1; \
		if [ -n "$$changed" ]; then \
			echo "make release: the tracked files differ from the last" \
				"commit; commit them first:" >&2; \
			echo "$$changed" >&2; exit 1; \
		fi; \
	elif [ -f $(manifest) ]; then \
		grep -v '^#' $(manifest) | sha256sum --check --strict --quiet >&2 || \
		{ echo "make release: the files above differ from the tarball's," \
			"as $(manifest) lists them; a release is remade from its" \
			"tarball unedited" >&2; exit 1; }; \
	fi
	@$(MAKE) --no-print-directory $(releasedir)/SHA256SUMS

$(releasedir)/SHA256SUMS: $(releasedir)/$(distname).tar.gz \
	$(releasedir)/$(winname).zip
	cd $(@D) && sha256sum $(distname).tar.gz $(winname).zip >SHA256SUMS
	{ . /etc/os-release && echo "made on $$PRETTY_NAME, with"; \
		python3 --version; gzip --version | sed 1q; \
		$(call q,$(WINDOWS_CXX)) --version | sed 1q; zip -v | sed -n 2p; \
		} >$(@D)/BUILDINFO

# The tarball, unpacked afresh, must build, pass every check, install and
# uninstall cleanly, and make itself again, byte for byte.
distcheck: dist
	STRICT=$(call q,$(STRICT)) tests/distcheck $(releasedir)/$(distname).tar.gz

clean:
	rm -rf build

FORCE:

.PHONY: all windows run check $(check_stages) $(sanitize_goals) \
	$(port_goals) word-order harness \
	$(harness_suites) \
	list bench install install-strip installcheck uninstall dist \
	dist-windows release distcheck clean FORCE
