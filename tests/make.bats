#!/usr/bin/env bats
# The build, the install and the behaviour suite's harness, tried as a
# maintainer and a packager would.  Each case works in a copy of the tree, so
# that it never races the build it is part of.

bats_require_minimum_version 1.8.0

# shellcheck source=tests/need
. "$BATS_TEST_DIRNAME/need"
# shellcheck source=tests/line
. "$BATS_TEST_DIRNAME/line"
# The parts this suite skips are make check's; those of the makes it runs
# are not.
export -n CHECK_PARTS

top=${BATS_TEST_DIRNAME%/*}
version=$(sed -n 's/^VERSION = //p' "$top/Makefile")

setup() {
	exec </dev/null
	# Flags and the jobserver of a make that runs this suite are not for the
	# makes it runs, nor is a binary the suite was told to test, nor the
	# caller's compiler, flags, locale or time zone: each case starts from
	# make's defaults, and sets what it tries.  STRICT is the caller's.
	unset MAKEFLAGS MFLAGS MAKELEVEL BIN EMULATOR BATS CXX CPPFLAGS CXXFLAGS \
		LDFLAGS DESTDIR SOURCE_DATE_EPOCH TZ GZIP LANG LANGUAGE \
		"${!DEB_@}" "${!WINDOWS_@}" "${!LC_@}"
	local name
	for name in $(compgen -v); do
		if [[ $name == *_CXX ]]; then unset "$name"; fi
	done
	export LC_ALL=C.UTF-8
	# bats puts its own directory first in PATH, where the bats found is not
	# the one a make would find.
	PATH=${PATH#"$BATS_LIBEXEC:"}
	tree=$BATS_TEST_TMPDIR/tree
	mkdir "$tree"
	# The files of a release, as the Makefile names them.
	local files
	# shellcheck disable=SC2016 # make's variable, not the shell's
	read -ra files < <(make -s --no-print-directory -C "$top" \
		--eval='distfiles: ; @echo $(DISTFILES)' distfiles)
	(cd "$top" && cp --parents "${files[@]}" "$tree")
	cd "$tree" || return
}

# fail MESSAGE...: ends the case, saying what differed.
fail() {
	printf '%s\n' "$@" >&2
	return 1
}

# fake_temp FILE: writes FILE, a program that does what temp does but for
# its line end, its standard error and its status.
fake_temp() {
	printf '#!/bin/sh\nprintf "2.2233e-322\\r\\n"; echo oops >&2; exit 3\n' >"$1"
	chmod +x "$1"
}

@test "a binary is rebuilt when its compiler or flags change, and only then" {
	local target change flags
	need_case clang=clang++
	need_case g++-mingw-w64-x86-64-posix=x86_64-w64-mingw32-g++-posix
	for target in build/temp build/temp.exe; do
		# Cheap flags, so that the case is quick; each change adds to them.
		# Each variable is set, so that the environment's are not the start.
		flags=(CXX=g++ CPPFLAGS= CXXFLAGS=-O0 LDFLAGS= WINDOWS_CXXFLAGS=-O0
			WINDOWS_LDFLAGS=-static)
		for change in "" CPPFLAGS=-DTEMP CXXFLAGS+=-DTEMP LDFLAGS=-Wl,-O1 \
			CXX=clang++ WINDOWS_CXXFLAGS+=-DTEMP WINDOWS_LDFLAGS+=-Wl,-O1; do
			flags+=(${change:+"$change"})
			run -0 make "$target" "${flags[@]}"
			# The host's variables are not the Windows build's, nor its the
			# host's.
			if [[ -z $change || $target == *.exe && $change == WINDOWS_* ||
				$target != *.exe && $change != WINDOWS_* ]]; then
				[[ $output == *"-o $target"* ]] ||
					fail "make $target ${flags[*]} did not rebuild it:" "$output"
				run -0 make "$target" "${flags[@]}"
			fi
			[[ -z $output ]] || fail "make $target ${flags[*]}" \
				"did something with nothing changed for it:" "$output"
		done
	done
}

@test "a dry run of any target runs nothing and creates nothing" {
	local target before after
	# A bats that ran would leave its mark.
	printf '#!/bin/sh\ntouch "%s/ran"\n' "$BATS_TEST_TMPDIR" >"$BATS_TEST_TMPDIR/bats"
	chmod +x "$BATS_TEST_TMPDIR/bats"
	before=$(find . | sort)
	for target in all windows run check test sanitize valgrind matrix lint \
		check-windows ports harness bench install install-strip \
		installcheck uninstall dist dist-windows release distcheck clean; do
		run -0 make -n "$target" BATS="$BATS_TEST_TMPDIR/bats" \
			DESTDIR="$BATS_TEST_TMPDIR/stage"
		after=$(find . | sort)
		[[ $after == "$before" && ! -e $BATS_TEST_TMPDIR/ran &&
			! -e $BATS_TEST_TMPDIR/stage ]] ||
			fail "make -n $target ran or made something:" \
				"$(diff <(echo "$before") <(echo "$after"))" \
				"$(if [[ -e $BATS_TEST_TMPDIR/ran ]]; then echo "bats ran"; fi)"
	done
}

@test "a packager's flags build both the host and the Windows binary" {
	need_case dpkg-dev=dpkg-buildflags
	need_case g++-mingw-w64-x86-64-posix=x86_64-w64-mingw32-g++-posix
	eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
	run -0 make build/temp build/temp.exe
	prints_line build/temp build/temp
}

# path_without DIR COMMAND...: makes DIR a PATH directory that holds every
# command of PATH but the COMMANDs.
path_without() {
	local dir=$1 dirs
	shift
	mkdir "$dir"
	IFS=: read -ra dirs <<<"$PATH"
	# The first of each name in PATH, as the shell would find it.
	find "${dirs[@]}" -maxdepth 1 -mindepth 1 -executable \( -type f -o -type l \) \
		-printf '%f %p\n' 2>/dev/null |
		awk -v hidden=" $* " '!seen[$1]++ && index(hidden, " " $1 " ") == 0 {
			print substr($0, length($1) + 2) }' |
		xargs -r -d '\n' ln -s -t "$dir" --
}

# hidden TOOL PACKAGE STAGES WHAT: with TOOL hidden, make STAGES says that
# WHAT is skipped for want of PACKAGE, and passes, but for STRICT=1.
hidden() {
	local tool=$1 package=$2 stages=$3 what=$4 row path out status=0
	# Each row builds in a copy of the tree of its own.
	row=$(mktemp -d -p "$BATS_TEST_TMPDIR")
	cp -R "$tree" "$row/tree"
	cd "$row/tree" || return
	path=$row/bin
	path_without "$path" "$tool"
	# One case of the suite is enough wherever one runs.
	# shellcheck disable=SC2086 # the stages are words
	out=$(PATH=$path make $stages STRICT= BATS="bats -f ^prints" 2>&1) ||
		status=$?
	# Where other tools are missing too, the line names their packages.
	if ((status != 0)) || ! grep -F "skipped: $what needs the Debian package" \
		<<<"$out" | grep -qw -- "$package"; then
		fail "without $tool, make $stages did not pass, skipping $what:" \
			"status $status" "$out"
		return
	fi
	# shellcheck disable=SC2086
	if PATH=$path make $stages STRICT=1 BATS="bats -f ^prints" >/dev/null 2>&1
	then
		fail "without $tool, make $stages STRICT=1 passed"
		return
	fi
	echo "without $tool: $what skipped, and failed under STRICT=1"
}

@test "a part whose tool is missing is skipped, naming its package; STRICT=1 fails" {
	local tool package stages what arm64
	arm64=PORTS=arm64=aarch64-linux-gnu-g++=qemu-aarch64
	# The rows run side by side, each shown as it ends.
	while IFS='|' read -r tool package stages what; do
		started "# " hidden "$tool" "$package" "$stages" "$what" >&3
	done <<-EOF
		bats|bats|test harness installcheck|the behaviour suite
		clang++|clang|sanitize|the clang++ sanitizer build
		clang++|clang|matrix|the clang++ half of the matrix
		valgrind|valgrind|valgrind|the valgrind stage
		clang-tidy|clang-tidy|lint|the clang-tidy lint
		cppcheck|cppcheck|lint|the cppcheck lint
		clang-format|clang-format|lint|the clang-format lint
		mandoc|mandoc|lint|the mandoc lint
		shellcheck|shellcheck|lint|the shellcheck lint
		x86_64-w64-mingw32-g++-posix|g++-mingw-w64-x86-64-posix|check-windows|the suite on build/temp.exe
		wine|wine|check-windows|the suite on build/win64/temp.exe
		qemu-aarch64|qemu-user|ports $arm64|the arm64 port
		aarch64-linux-gnu-g++|g++-aarch64-linux-gnu|ports $arm64|the arm64 port
		s390x-linux-gnu-g++|g++-s390x-linux-gnu|ports PORTS=s390x=s390x-linux-gnu-g++=|the s390x guard
	EOF
	finished
}

@test "install, installcheck and uninstall, staged, into a prefix with a space" {
	local stage=$BATS_TEST_TMPDIR/stage
	local dirs=(DESTDIR="$stage" prefix="/opt/my temp")
	# A tree with no build builds one, saying so.
	run -0 make install CXXFLAGS=-O0 "${dirs[@]}"
	[[ $output == *"make: there is no build/temp: building it first"* ]] ||
		fail "make install built build/temp without saying so:" "$output"
	[[ $(stat -c %a "$stage/opt/my temp/bin/temp") == 755 &&
		$(stat -c %a "$stage/opt/my temp/share/man/man1/temp.1") == 644 ]] ||
		fail "not installed with modes 755 and 644:" "$(find "$stage" -ls)"
	# One case of the suite is enough to show which program it tests.
	run -0 make installcheck "${dirs[@]}" BATS="bats -f ^prints"
	[[ $output == *"# testing $stage/opt/my temp/bin/temp"* ]] ||
		fail "installcheck did not test the installed program:" "$output"
	fake_temp "$stage/opt/my temp/bin/temp"
	run ! make installcheck "${dirs[@]}" BATS="bats -f ^prints"
	run -0 make uninstall "${dirs[@]}"
	[[ -z $(find "$stage" -type f) ]] ||
		fail "uninstall left:" "$(find "$stage" -type f)"
}

@test "a failing case shows its standard output, standard error and status" {
	fake_temp "$BATS_TEST_TMPDIR/temp"
	run ! make test BIN="$BATS_TEST_TMPDIR/temp" BATS="bats -f ^prints"
	[[ $output == *"# testing $BATS_TEST_TMPDIR/temp"* &&
		$output == *"standard output: expected \$'2.2233e-322\n', got \$'2.2233e-322\r\n'"* &&
		$output == *"standard error: expected '', got \$'oops\n'"* &&
		$output == *"exit status: expected 0, got 3"* ]] ||
		fail "the failure did not show all that differed:" "$output"
}

@test "a BIN that is missing or cannot run fails at once, naming it" {
	local bin
	printf 'not a program\n' >"$BATS_TEST_TMPDIR/text"
	chmod +x "$BATS_TEST_TMPDIR/text"
	for bin in "$BATS_TEST_TMPDIR/none" "$BATS_TEST_TMPDIR" no-such-temp; do
		BIN=$bin run ! bats tests/temp.bats
		[[ $output == *"not ok 1 setup_file failed"*"BIN=$bin: no such program"* &&
			$output != *"not ok 2"* ]] ||
			fail "BIN=$bin:" "$output"
	done
	BIN=$BATS_TEST_TMPDIR/text run ! bats tests/temp.bats
	[[ $output == *"BIN=$BATS_TEST_TMPDIR/text cannot run"* &&
		$output != *"not ok 2"* ]] || fail "a BIN that cannot run:" "$output"
}

@test "the suite finds its tree's build from anywhere, and a bare BIN in PATH" {
	run -0 make build/temp CXXFLAGS=-O0
	cd /
	run -0 bats -f "prints the line" "$tree/tests/temp.bats"
	[[ $output == *"# testing $tree/build/temp"* ]] ||
		fail "run from /, it did not test the tree's build:" "$output"
	mkdir "$BATS_TEST_TMPDIR/path"
	cp "$tree/build/temp" "$BATS_TEST_TMPDIR/path/temp"
	PATH=$BATS_TEST_TMPDIR/path:$PATH BIN=temp run -0 timeout 60 \
		bats -f "prints the line" "$tree/tests/temp.bats"
	[[ $output == *"# testing $BATS_TEST_TMPDIR/path/temp"* ]] ||
		fail "BIN=temp did not test the temp in PATH:" "$output"
}

@test "a case whose tool is missing is skipped, and fails only under STRICT=1" {
	local path=$BATS_TEST_TMPDIR/path strict
	path_without "$path" python3
	run -0 make build/temp CXXFLAGS=-O0
	for strict in "" 0; do
		PATH=$path STRICT=$strict run -0 bats -f "the %g text" tests/temp.bats
		[[ $output == *"# skip this case needs the Debian package python3"* ]] ||
			fail "STRICT=$strict:" "$output"
	done
	PATH=$path STRICT=1 run ! bats -f "the %g text" tests/temp.bats
}

@test "the suite holds in a locale the machine lacks, with helpers that are scripts" {
	local path=$BATS_TEST_TMPDIR/path locale=xx_XX.UTF-8
	need_case python3=python3
	# No machine has this locale, so every shell that starts under it warns.
	# python3 is a shell script here, as pyenv's is; fiu-run is one anyway.
	mkdir "$path"
	printf '#!/bin/bash\nexec %q "$@"\n' "$(type -P python3)" >"$path/python3"
	chmod +x "$path/python3"
	run -0 make build/temp CXXFLAGS=-O0
	PATH=$path:$PATH LC_ALL=$locale run bats --filter-tags '!windows' \
		tests/temp.bats
	((status == 0)) || fail "under LC_ALL=$locale, the suite failed:" "$output"
}

@test "a Windows BIN where wine cannot run has each case skipped; STRICT=1 fails" {
	local path=$BATS_TEST_TMPDIR/path strict
	need_case g++-mingw-w64-x86-64-posix=x86_64-w64-mingw32-g++-posix
	run -0 make build/temp.exe WINDOWS_CXXFLAGS=-O0
	path_without "$path" wine
	for strict in "" 0; do
		PATH=$path STRICT=$strict BIN=build/temp.exe run -0 \
			bats -f "^prints" tests/temp.bats
		[[ $output =~ "# skip this case needs the Debian package"s?" "(.* )?wine($|[[:space:]]) ]] ||
			fail "STRICT=$strict:" "$output"
	done
	PATH=$path STRICT=1 BIN=build/temp.exe run ! bats -f "^prints" tests/temp.bats
}

@test "a goal outside the check stops, naming the package it lacks, and leaves nothing half-made" {
	local tool package goal what path
	mkdir -p build
	while IFS='|' read -r tool package goal what; do
		path=$(mktemp -d -u -p "$BATS_TEST_TMPDIR")
		path_without "$path" "$tool"
		PATH=$path run ! make "$goal"
		[[ $output == *"stopped: $what needs the Debian package $package"* ]] ||
			fail "without $tool, make $goal did not name $package:" "$output"
		[[ -z $(find build -name '*.tar*' -o -name '*.zip') ]] ||
			fail "without $tool, make $goal left" "$(find build -type f)"
	done <<-EOF
		python3|python3|dist|make dist
		x86_64-w64-mingw32-g++-posix|g++-mingw-w64-x86-64-posix|windows|build/temp.exe
		zip|zip|dist-windows|make dist-windows
		hyperfine|hyperfine|bench|make bench
	EOF
}

@test "the README, the manual page and NEWS name the Makefile's version" {
	local named
	[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
		fail "the Makefile's VERSION is '$version'"
	named=$(grep -Eo 'temp[- ][0-9]+\.[0-9]+\.[0-9]+' README.md |
		sed 's/^temp.//' | sort -u)
	[[ $named == "$version" ]] ||
		fail "the README names temp $named, not $version"
	named=$(sed -n 's/^\.Os temp //p' temp.1)
	[[ $named == "$version" ]] ||
		fail "the manual page's footer names temp $named, not $version"
	named=$(sed 1q NEWS)
	[[ $named == "temp $version "* ]] ||
		fail "NEWS begins '$named', not with temp $version"
}

# commit_tree: makes the copy of the tree a git repository of one commit.
commit_tree() {
	git init -q
	git add .
	git -c user.name=temp -c user.email=temp@localhost commit -qm release
}

# release_is_sound VERSION EPOCH: build/release holds the tarball and the zip
# as they are meant to be: their files and nothing else, dated EPOCH, owned by
# no one, in a fixed order, with modes that do not depend on a umask.
release_is_sound() {
	python3 - "$@" <<'PY'
import datetime, sys, tarfile, zipfile
version, epoch = sys.argv[1], int(sys.argv[2])
bad = []
top = "temp-%s" % version
with tarfile.open("build/release/%s.tar.gz" % top) as tar:
    members = tar.getmembers()
names = [m.name for m in members]
if names != sorted(names) or not all(n.startswith(top) for n in names):
    bad.append("tarball names not sorted under %s/: %s" % (top, names))
for m in members:
    mode = 0o755 if m.isdir() or m.mode & 0o100 else 0o644
    if (m.uid, m.gid, m.uname, m.gname, m.mtime, m.mode) != \
            (0, 0, "", "", epoch, mode):
        bad.append("%s: uid %d gid %d '%s' '%s' mtime %d mode %o" % (
            m.name, m.uid, m.gid, m.uname, m.gname, m.mtime, m.mode))
top += "-win64"
with zipfile.ZipFile("build/release/%s.zip" % top) as z:
    infos = z.infolist()
    exe = z.read(top + "/temp.exe")
want = [top + "/" + n for n in ("LICENSE", "README.txt", "temp.exe")]
if [i.filename for i in infos] != want:
    bad.append("zip holds %s" % [i.filename for i in infos])
date = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
for i in infos:
    if i.date_time != date.timetuple()[:6] or i.extra:
        bad.append("%s: date %s, extra %r" % (i.filename, i.date_time, i.extra))
if exe != open("build/win64/temp.exe", "rb").read():
    bad.append("the zip's temp.exe is not build/win64/temp.exe")
print("\n".join(bad), file=sys.stderr)
sys.exit(1 if bad else 0)
PY
}

@test "a release is the same bytes made elsewhere, later, by another umask" {
	# A directory's name is no shell code to run.
	local other="$BATS_TEST_TMPDIR/other \$(touch ran) \"tree\"" file
	need_case g++-mingw-w64-x86-64-posix=x86_64-w64-mingw32-g++-posix
	need_case zip=zip
	need_case python3=python3
	(umask 077 && cp -R "$tree" "$other")
	export SOURCE_DATE_EPOCH=1765670400
	run -0 make release
	release_is_sound "$version" "$SOURCE_DATE_EPOCH"
	sleep 1
	cd "$other"
	umask 077
	TZ=Pacific/Kiritimati run -0 make release
	for file in SHA256SUMS "temp-$version.tar.gz" "temp-$version-win64.zip"; do
		cmp "$tree/build/release/$file" "build/release/$file" ||
			fail "$file differs when made elsewhere"
	done
	[[ ! -e ran ]] || fail "a recipe ran the shell code in the tree's path"
	cd build/release
	run -0 sha256sum -c SHA256SUMS
}

@test "a release is dated by the last commit, and an unpacked one by its files" {
	local unpacked=$BATS_TEST_TMPDIR/unpacked
	need_case git=git
	need_case python3=python3
	unset SOURCE_DATE_EPOCH
	GIT_COMMITTER_DATE='1700000000 +0000' commit_tree
	run -0 make dist
	run -0 python3 -c 'import sys, tarfile
print(*sorted({m.mtime for m in tarfile.open(sys.argv[1])}))' \
		"build/release/temp-$version.tar.gz"
	[[ $output == 1700000000 ]] ||
		fail "dated $output, not as the commit, 1700000000"
	path_without "$BATS_TEST_TMPDIR/path" git
	PATH=$BATS_TEST_TMPDIR/path run ! make dist
	[[ $output == *"no date for the release"*"set SOURCE_DATE_EPOCH"* ]] ||
		fail "make dist without git did not say why it stopped:" "$output"
	mkdir "$unpacked"
	tar -xzf "build/release/temp-$version.tar.gz" -C "$unpacked"
	run -0 make -C "$unpacked/temp-$version" dist
	cmp "build/release/temp-$version.tar.gz" \
		"$unpacked/temp-$version/build/release/temp-$version.tar.gz" ||
		fail "the unpacked tarball made another tarball"
}

@test "distcheck fails at once for a tarball that leaves out a tracked file" {
	need_case git=git python3=python3
	commit_tree
	sed -i '/^DISTFILES = /s/ NEWS / /' Makefile
	run ! make distcheck
	[[ $output == *"-temp-"*"/NEWS"*"not the tracked ones"* &&
		$output != *"# testing"* ]] || fail "distcheck did not stop on NEWS:" "$output"
}

@test "install takes what make built, even for another machine, and compiles nothing" {
	local stage=$BATS_TEST_TMPDIR/stage target
	need_case g++-aarch64-linux-gnu=aarch64-linux-gnu-g++
	run -0 make CXX=aarch64-linux-gnu-g++ CXXFLAGS=-O0
	for target in install "install-strip STRIP=aarch64-linux-gnu-strip"; do
		rm -rf "$stage"
		# shellcheck disable=SC2086 # the target and its variables are words
		run -0 make $target DESTDIR="$stage"
		[[ $output != *" -o build/"* ]] || fail "make $target compiled:" "$output"
		run -0 readelf -h "$stage/usr/local/bin/temp"
		[[ $output == *"Machine:"*"AArch64"* ]] ||
			fail "make $target installed another machine's program:" "$output"
	done
	cmp build/temp "$stage/usr/local/bin/temp" &&
		fail "install-strip installed the program unstripped"
	run -0 make install DESTDIR="$stage"
	cmp build/temp "$stage/usr/local/bin/temp" ||
		fail "install did not install build/temp as it is"
}

@test "test, check, valgrind and install take the build as it is, and stop when its source is newer" {
	local stage=$BATS_TEST_TMPDIR/stage goal
	need_case clang=clang++ valgrind=valgrind
	run -0 make CXX=clang++ CXXFLAGS=-O0 LDFLAGS=-static
	echo "# build/temp built by clang++, statically linked" >&3
	cp build/temp "$BATS_TEST_TMPDIR/built"
	# Other variables, as dh_auto_test and dh_auto_install would give them.
	# valgrind cannot follow a static program's memory; only its stop is
	# tried.  The whole suite runs, which a static build must pass too; of
	# make check, its first stage is enough to show what it takes.
	for goal in test "check check_stages=test" install install-strip; do
		# shellcheck disable=SC2086 # the goal and its variables are words
		run -0 make $goal CXX=g++ CXXFLAGS=-O2 LDFLAGS= DESTDIR="$stage"
		[[ $output != *" -o build/"* ]] ||
			fail "make $goal compiled, given other variables:" "$output"
		cmp -s build/temp "$BATS_TEST_TMPDIR/built" ||
			fail "make $goal changed build/temp"
		echo "# make $goal took the build as it was" >&3
	done
	run -0 readelf -p .comment -d "$stage/usr/local/bin/temp"
	[[ $output == *"clang version"* && $output == *"no dynamic section"* ]] ||
		fail "the installed temp is not clang's static build:" "$output"
	rm -rf "$stage"
	touch -d "@$(($(stat -c %Y build/temp) + 10))" temp
	for goal in test check valgrind install; do
		run ! make "$goal" DESTDIR="$stage"
		[[ $output == *"temp is newer than build/temp: run 'make build/temp' again first, with the variables it was built with"* &&
			! -e $stage ]] || fail "make $goal, after an edit:" "$output"
	done
}

# under PRELOAD...: the suite passes with the command PRELOAD... before it,
# and still fails a program that ignores write errors.
under() {
	local out status=0
	"$@" bats --filter-tags '!windows' tests/temp.bats || {
		fail "under $*, the suite failed on build/temp"
		return
	}
	out=$(BIN=build/bench/temp-unchecked "$@" \
		bats -f 'failed (write|close)' tests/temp.bats 2>&1) || status=$?
	if ((status == 0)) || [[ $out != *"not ok 1 reports a failed write"* ||
		$out != *"not ok 2 reports a failed close"* ]]; then
		fail "under $*, a program that ignores write errors:" "$out"
	fi
}

@test "the suite holds under faketime and fakeroot, and still fails a program that ignores write errors" {
	need_case faketime=faketime fakeroot=fakeroot fiu-utils=fiu-run
	run -0 make build/temp build/bench/temp-unchecked CXXFLAGS=-O0
	started "# faketime: " under faketime +400days >&3
	started "# fakeroot: " under fakeroot >&3
	finished
}

@test "make check ends with its verdict, and says when the behaviour suite did not run" {
	local path=$BATS_TEST_TMPDIR/path tools
	# All but make, g++ and what every Debian has.
	tools=(bats clang++ valgrind clang-tidy cppcheck clang-format mandoc
		shellcheck x86_64-w64-mingw32-g++-posix wine qemu-aarch64 qemu-arm
		qemu-i386 qemu-mips64el qemu-mipsel qemu-ppc64le qemu-riscv64
		s390x-linux-gnu-g++)
	path_without "$path" "${tools[@]}"
	PATH=$path run make -j4 check STRICT=
	[[ $status == 0 && ${lines[-1]} == "check: the behaviour suite did not run; "*" ran and passed, "*" skipped; install the Debian packages "*bats*" to run them" ]] ||
		fail "make check, with make and g++ alone: status $status, and" \
			"its last line is not the verdict:" "$output"
}
