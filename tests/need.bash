# shellcheck shell=bash
# . tests/need.bash: the one rule for a part of a check, or a case of a
# suite, whose tools may be missing: where they are, it runs; where they
# are not, it is skipped, saying "WHAT needs TOOL, from the Debian package
# NAME", and the rest goes on.  Under STRICT=1 a skip is a failure.  Where
# this Debian release has none of the packages at all, as apt's package
# lists say, the part is absent instead, which is no skip: only what is
# known says so, and where apt has no lists, nothing is.  Each part that
# runs, is skipped or is absent is noted in the file CHECK_PARTS, when
# that is set, for the verdict of make check or make harness
# (tests/verdict), its one reader.  A goal that is no part of a check,
# such as make dist, stops instead (require).
#
# A PACKAGE=PROGRAM word names a tool: PROGRAM is found in PATH, or is a
# file at a path given with a slash; PACKAGE is the Debian package that has
# it.

# What tests/runner needs: BATS's command (default bats).
read -ra runner_needs <<<"${BATS:-bats}"
# shellcheck disable=SC2034 # for those who source this
runner_needs=("bats=${runner_needs[0]}")

# Debian's wine runs a 64-bit program only with its wine64 package, whose
# loader is this file; without it, the wine command is there but fails.
# shellcheck disable=SC2034 # for those who source this
wine_needs=(wine=wine wine64=/usr/lib/wine/wine64)
# What Wine says where it failed in its own start-up, under load, before
# the program ran (tests/temp.bash runs such a run again, once).
# shellcheck disable=SC2034 # for those who source this
wine_start_failed='err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data'

# wine_ended PREFIX: ends what Wine still runs in the Wine prefix PREFIX,
# by its id, each process named, for nothing of a run may outlive it: a
# process that holds a pipe of the caller's (bats' own output among them)
# keeps the caller waiting for ever.  Wine's own wineserver -k ends most;
# the rest, such as a service it started, or what a stand-in for it left,
# are found by the prefix their environment names, which only Wine's
# commands are given (tests/temp.bash).  Debian's wineserver makes a
# directory of its own in /tmp, and names it in the prefix; given a TMPDIR,
# it makes another there, so it is given none.
wine_ended() {
	local prefix=$1 pid args dir=
	if [[ -f $prefix/wineserver ]]; then dir=$(<"$prefix/wineserver"); fi
	if type -P wineserver >/dev/null; then
		timeout -k 5 30 env -u TMPDIR WINEPREFIX="$prefix" wineserver -k \
			>/dev/null 2>&1 || true
	fi
	while IFS=/ read -r _ _ pid _; do
		if ((pid == $$ || pid == BASHPID)); then continue; fi
		args=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || continue
		if kill -KILL "$pid" 2>/dev/null; then
			echo "# ended $pid, which Wine left running: ${args% }"
		fi
	done < <(grep -lzx -- "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null)
	if [[ $dir =~ ^wine-[[:alnum:]]+$ ]]; then rm -rf "/tmp/$dir"; fi
}

# record KIND WHAT [PACKAGE...]: notes that WHAT, a part or a case, ran or
# was skipped for want of the PACKAGEs.
record() {
	local kind=$1 what=$2
	shift 2
	if [[ -n ${CHECK_PARTS:-} ]]; then
		printf '%s\t%s\t%s\n' "$kind" "$what" "$*" >>"$CHECK_PARTS"
	fi
}

# asked WHAT...: notes that the stage was asked to run each WHAT, a part
# that must then be noted as run, skipped or absent, for the verdict fails
# on one that is neither: a part that a slip drops from a loop.
asked() {
	local what
	for what; do record asked "$what"; done
}

# needed: what follows "needs" in the sentence that says what a part
# lacks, from the caller's tools and lacking (missing sets them): the tools
# by the names it looked for, then their Debian packages, for a packager
# of another system may know the first alone.
needed() {
	local noun=package
	if [[ $lacking == *" "* ]]; then noun=packages; fi
	echo "$tools, from the Debian $noun $lacking"
}

# missing PACKAGE=PROGRAM...: sets lacking to the packages whose programs
# are not found, a word each, and tools to those programs, in the caller's
# locals lacking and tools where it has them.  It starts no process, as
# each case of a suite asks it.
missing() {
	local package program
	lacking='' tools=''
	for package in "$@"; do
		program=${package#*=}
		if [[ $program == */* ]]; then
			[[ -e $program ]] && continue
		else
			type -P -- "$program" >/dev/null && continue
		fi
		tools+=${tools:+ }$program
		if [[ " $lacking " != *" ${package%%=*} "* ]]; then
			lacking+=${lacking:+ }${package%%=*}
		fi
	done
}

# absent PACKAGE...: whether this Debian release has no package of any of
# the PACKAGEs, as apt's package lists say where they know its g++; where
# apt has none (as after rm -rf /var/lib/apt/lists/*), or is missing,
# nothing is known.  What is only installed is no list's, but is no
# package the release lacks either: dpkg says so at once, where apt would
# read every list (a container's apt often keeps no cache of them).
absent() {
	local known package
	if dpkg-query -W -f='${db:Status-Abbrev}\n' "$@" 2>/dev/null |
		grep -q '^.i'; then
		return 1
	fi
	known=$(apt-cache madison g++ "$@" 2>/dev/null | awk '{ print $1 }')
	grep -qx 'g++' <<<"$known" || return 1
	for package; do
		if grep -qxF -- "$package" <<<"$known"; then return 1; fi
	done
}

# skipped_because WHAT WHY [PACKAGE...]: says that WHAT is skipped, since
# it needs what WHY says, the PACKAGEs if any.  Under STRICT=1 it sets
# skipped to 1, which a script ends with as its status once its other parts
# have run.
skipped_because() {
	local what=$1 why=$2
	shift 2
	echo "skipped: $what needs $why" >&2
	record skipped "$what" "$@"
	if [[ ${STRICT:-} == 1 ]]; then skipped=1; fi
}

# need WHAT PACKAGE=PROGRAM...: true, and WHAT noted as run, when every
# PROGRAM is found; otherwise notes WHAT as absent, where this release has
# none of the packages of those that are not, or else skips it, naming
# them, and is false.  It sets lacked to which, absent or skipped.
need() {
	local what=$1 lacking tools
	shift
	missing "$@"
	if [[ -z $lacking ]]; then
		record ran "$what"
		return 0
	fi
	# shellcheck disable=SC2086 # one package a word
	if absent $lacking; then
		echo "absent: $what: this Debian release has no $lacking"
		record absent "$what" $lacking
		lacked=absent
		return 1
	fi
	# shellcheck disable=SC2086 # one package a word
	skipped_because "$what" "$(needed)" $lacking
	lacked=skipped
	return 1
}

# require WHAT PACKAGE=PROGRAM...: true, and WHAT noted as run, when every
# PROGRAM is found; otherwise says that WHAT stopped for want of them, and
# is false.
require() {
	local what=$1 lacking tools
	shift
	missing "$@"
	if [[ -z $lacking ]]; then
		record ran "$what"
		return 0
	fi
	echo "stopped: $what needs $(needed)" >&2
	return 1
}

# need_case PACKAGE=PROGRAM...: in a bats case, skips the case for want of
# the packages of the PROGRAMs that are not found, or fails it under
# STRICT=1.
need_case() {
	local lacking tools
	missing "$@"
	if [[ -z $lacking ]]; then return 0; fi
	case_lacks
}

# case_lacks: in a bats case, skips it for want of the caller's tools and
# lacking, or fails it under STRICT=1, unless this release has none of
# those packages: the case is then absent, and skipped, saying so.
case_lacks() {
	ruled=1
	# shellcheck disable=SC2086 # one package a word
	if absent $lacking; then
		record absent "\"$BATS_TEST_DESCRIPTION\"" $lacking
		skip "absent: this Debian release has no $lacking"
	fi
	# shellcheck disable=SC2086 # one package a word
	record case "\"$BATS_TEST_DESCRIPTION\"" $lacking
	if [[ ${STRICT:-} == 1 ]]; then
		echo "this case needs $(needed), and STRICT=1 allows no skip" >&2
		return 1
	fi
	skip "this case needs $(needed)"
}

# teardown: bats' hook after each case; under STRICT=1 it fails a case
# that skipped itself other than by the rule above (ruled), as a bare
# skip "flaky" would, for a pass must then mean that all that applies ran.
teardown() {
	if [[ ${STRICT:-} == 1 && -n ${BATS_TEST_SKIPPED:-} && -z ${ruled:-} ]]
	then
		echo "skipped outside the skip rule, which STRICT=1 does not allow:" \
			"$BATS_TEST_SKIPPED" >&2
		return 1
	fi
}

# shellcheck disable=SC2034 # for those who source this
skipped=0 lacked='' ruled=''
