# shellcheck shell=bash
# What the harness's suites share, loaded by each: they try the Makefile
# and the behaviour suite as a maintainer and a packager would.  Each case
# works in a copy of the tree, so that it never races the build it is part
# of.

# shellcheck source=tests/need.bash
. "$BATS_TEST_DIRNAME/need.bash"
# shellcheck source=tests/line.bash
. "$BATS_TEST_DIRNAME/line.bash"
# shellcheck source=tests/stage.bash
. "$BATS_TEST_DIRNAME/stage.bash"
# The cases these suites skip are make harness's, noted in its CHECK_PARTS
# (tests/need.bash); those of the makes and suites they run are not.  bats
# runs each case in a process of its own, which has the file by another
# name, so that no make or script a case starts writes to it.
if [[ -n ${CHECK_PARTS:-} ]]; then export TEMP_HARNESS_PARTS=$CHECK_PARTS; fi
CHECK_PARTS=${TEMP_HARNESS_PARTS:-}
export -n CHECK_PARTS

top=${BATS_TEST_DIRNAME%/*}

# makevar NAME...: the values of the Makefile's variables NAME, a line
# each, as make sees them.
makevar() {
	"$top/build-aux/makevar" "$@"
}

# What the cases take from the Makefile, asked once for the file: its
# version; the Windows compiler, and the package=program words of what the
# Windows build needs; and the files of a release.
setup_file() {
	local vars
	mapfile -t vars < <(makevar VERSION WINDOWS_CXX windows_need)
	export version=${vars[0]} windows_cxx=${vars[1]} windows_need=${vars[2]}
	distfiles=$("$top/build-aux/distfiles")
	export distfiles
}

setup() {
	exec </dev/null
	# Flags and the jobserver of a make that runs this suite are not for the
	# makes it runs, nor is a binary the suite was told to test, nor the
	# caller's compiler, flags, locale or time zone: each case starts from
	# make's defaults, and sets what it tries.  STRICT is the caller's.
	unset MAKEFLAGS MFLAGS MAKELEVEL BIN EMULATOR BATS CASES CXX CPPFLAGS CXXFLAGS \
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
	# The Makefile gives them as shell words.
	# shellcheck disable=SC2034 # for the cases
	windows_needs=()
	eval "windows_needs=($windows_need)"
	tree=$BATS_TEST_TMPDIR/tree
	mkdir "$tree"
	local files
	mapfile -t files <<<"$distfiles"
	(cd "$top" && cp --parents -- "${files[@]}" "$tree")
	cd "$tree" || return
}

# fake_temp FILE: writes FILE, a program that does what temp does but for
# its line end, its standard error and its status.
fake_temp() {
	printf '#!/bin/sh\nprintf "2.2233e-322\\r\\n"; echo oops >&2; exit 3\n' >"$1"
	chmod +x "$1"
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

# apt_lists DIR: apt, in what the case runs, keeps its package lists in
# DIR/lists, which holds none, as in a container before apt-get update,
# and reads its sources from DIR/sources.list alone.
apt_lists() {
	mkdir -p "$1/lists/partial"
	printf '%s\n' "Dir::State::Lists \"$1/lists\";" \
		"Dir::Etc::sourcelist \"$1/sources.list\";" \
		'Dir::Etc::sourceparts "/nonexistent";' 'Dir::Cache::pkgcache "";' \
		'Dir::Cache::srcpkgcache "";' >"$1/apt.conf"
	export APT_CONFIG=$1/apt.conf
}

# edited FILE...: the FILEs are newer than all else, as after an edit:
# all that the case made, the tree, its build and its own files, is dated
# back, so that only the FILEs are newer than what was built, and a
# rebuild, made now, is newer again.
edited() {
	find "$BATS_TEST_TMPDIR" -exec touch -h -d "@$(($(date +%s) - 100))" {} +
	touch "$@"
}

# fails STAGE [VARIABLE=VALUE...]: make STAGE, in the faulty copy, fails.
# One case of the suite is enough to show it.  With SAYS set, extended
# regular expressions a line each, each must match a line of its output:
# the stage failed for each fault, not for another reason.
fails() {
	local out status=0 says
	out=$(CASES=^prints make "$@" STRICT= 2>&1) || status=$?
	if ((status == 0)); then
		fail "make $* passed on a faulty tree:" "$out"
		return
	fi
	while IFS= read -r says; do
		if [[ -n $says ]] && ! grep -qE -- "$says" <<<"$out"; then
			fail "make $* failed, but not saying /$says/:" "$out"
			return
		fi
	done <<<"${SAYS:-}"
	echo "make $*: failed, as it must"
}
