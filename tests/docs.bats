#!/usr/bin/env bats
# The documents' facts, each held to its source.
# The backquotes in its patterns are Markdown's, not the shell's:
# shellcheck disable=SC2016

bats_require_minimum_version 1.8.0

# shellcheck source=tests/harness.bash
. "$BATS_TEST_DIRNAME/harness.bash"

# The version's one home is the Makefile's VERSION.  NEWS's first release
# (below what has landed since, "temp (unreleased)", if any), the
# package's changelog and the manual page's footer, which man shows of the
# installed program, name it, and the manual page bears its date; the
# README names none, for it would say an old one between releases.
@test "NEWS, the packagings and the manual page name the Makefile's version, the manual page NEWS's date, and the README none" {
	local named dated
	[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
		fail "the Makefile's VERSION is '$version'"
	named=$(grep -Eo 'temp[- ][0-9]+\.[0-9]+\.[0-9]+' README.md | paste -sd' ')
	[[ -z $named ]] || fail "the README names a version: $named"
	named=$(sed -n '1s/^temp (\(.*\)-[0-9]*) .*/\1/p' packaging/debian/changelog)
	[[ $named == "$version" ]] ||
		fail "packaging/debian/changelog's first entry is for $named, not $version"
	named=$(sed -n 's/^Version: *//p' packaging/temp.spec)
	[[ $named == "$version" ]] ||
		fail "packaging/temp.spec's Version is '$named', not $version"
	named=$(sed -n 's/^\.Os //p' temp.1)
	[[ $named == "temp $version" ]] ||
		fail "temp.1's footer (.Os) names '$named', not 'temp $version'"
	named=$(sed -n '/^temp /{/^temp (unreleased)$/d;p;q}' NEWS)
	[[ $(sed 1q NEWS) == "temp (unreleased)" || $(sed 1q NEWS) == "$named" ]] ||
		fail "NEWS begins '$(sed 1q NEWS)', neither its latest release nor 'temp (unreleased)'"
	[[ $named == "temp $version "* ]] ||
		fail "NEWS's latest release is '$named', not temp $version"
	# NEWS dates the version as (YYYY-MM-DD); the manual page as mdoc does.
	dated=$(LC_ALL=C date -u -d "$(sed -n 's/^\.Dd //p' temp.1)" +%F) ||
		fail "the manual page's date is no date"
	[[ $named == "temp $version ($dated)" ]] ||
		fail "NEWS's latest release is '$named', and the manual page is dated $dated"
}

# listed: the list on standard input, "a, b and c" or "a b c", one word a
# line, sorted.
listed() {
	tr -s ', \n' '\n' | sed '/^and$/d; /^$/d' | sort
}

# flat FILE: FILE as one line, so that a phrase may span its lines.
flat() {
	tr -s '\n\t' '  ' <"$1"
}

# same WHAT WANT GOT: false, saying how, where the lists WANT and GOT
# differ, so that a case names every list that differs in one run.
same() {
	[[ $2 == "$3" ]] ||
		fail "$1 differs from its source (-source +text):" \
			"$(diff <(echo "$2") <(echo "$3") | grep '^[<>]')"
}

@test "HACKING's map names every file of tests/, build-aux/, packaging/ and .ci/, and no other" {
	local files file named=()
	mapfile -t files <<<"$distfiles"
	# A release has no .ci/, which only git knows of.
	if [[ -d $top/.ci ]]; then
		mapfile -t -O "${#files[@]}" files < <(cd "$top" && find .ci -type f)
	fi
	for file in "${files[@]}"; do
		case $file in
		# The folder stands for its files.
		packaging/*) file=packaging/ ;;
		# An unpacked release's list of its files, which build-aux/tarball
		# writes, and no other tree holds.
		build-aux/release-files) continue ;;
		tests/* | build-aux/* | .ci/*) ;;
		*) continue ;;
		esac
		grep -qF "    $file " HACKING.md || named+=("$file")
	done
	((${#named[@]} == 0)) || fail "HACKING's map does not name:" "${named[@]}"
	# The map's paths, in the lines indented under its heading.
	mapfile -t named < <(sed -n '/^## The tree$/,/^## /s/^    \([^ ]*\/[^ ]*\) .*/\1/p' \
		HACKING.md)
	for file in "${named[@]}"; do
		# A release has no .ci/.
		if [[ $file == .ci/* && ! -d $top/.ci ]]; then continue; fi
		[[ -e $top/$file ]] || fail "HACKING's map names $file, which is not there"
	done
}

# HACKING names files, goals and variables, which must be the tree's; what
# it says of them is its own.  A name in capitals (NAME, ARCH), or a
# pattern, stands for others.
@test "every file, goal and variable HACKING names is the tree's" {
	local span word goals missing=()
	# The goals with a rule: prerequisites or a recipe, not .PHONY's word.
	goals=$(make -qp 2>/dev/null | awk '
		/^[a-z][a-z0-9+_.-]*:/ { if (goal != "" && ruled) print goal
			goal = $1; sub(/:.*/, "", goal); ruled = $0 !~ /^[^:]*:[ \t]*$/; next }
		/^\t/ && goal != "" { ruled = 1; next }
		/^$/ { if (goal != "" && ruled) print goal; goal = "" }' | sort -u)
	while IFS= read -r span; do
		# A file is the span's first word, which a command's may be.
		word=${span%% *}
		case $word in
		*[A-Z*]*/* | */*[A-Z*]*) ;;
		tests/* | build-aux/* | .ci/* | packaging/*)
			# A release has no .ci/.
			[[ -e $top/$word || ($word == .ci/* && ! -d $top/.ci) ]] ||
				missing+=("the file $word") ;;
		esac
		if [[ $span == make\ * || $span == *\ make\ * ]]; then
			for word in ${span#*make }; do
				[[ $word == [a-z]* && $word != *[A-Z=]* ]] || continue
				grep -qx -- "$word" <<<"$goals" || missing+=("the goal $word")
			done
		fi
		if [[ $span =~ ^([A-Z][A-Z0-9_]*)(=[a-z0-9]+)?$ ]]; then
			word=${BASH_REMATCH[1]}
			# Where it is read: the Makefile and the scripts, not a case.
			grep -rqw --exclude='*.bats' -- "$word" "$top/Makefile" \
				"$top/tests" "$top/build-aux" "$top/.ci" 2>/dev/null ||
				missing+=("the variable $word")
		fi
	done < <(flat HACKING.md | grep -o '`[^`]*`' | tr -d '`')
	((${#missing[@]} == 0)) ||
		fail "HACKING names what the tree lacks:" \
			"$(printf '%s\n' "${missing[@]}" | sort -u)"
}

# The matrix's promise: every standard from C++11 to C++23, none left out.
@test "the matrix builds every standard from C++11 to C++23" {
	local standards
	standards=$(makevar MATRIX_STANDARDS)
	[[ $standards == "c++11 c++14 c++17 c++20 c++2b" ||
		$standards == "c++11 c++14 c++17 c++20 c++23" ]] ||
		fail "the matrix builds $standards, not C++11 to C++23"
}

# Both ways: a port's compiler left out of tests/packages, and one left
# there for no port, are named, every one in one run.
@test "every list of the architectures is tests/ports.list" {
	local arch how passes=(amd64) triplet named want compilers=() wrong=0
	need_case dpkg-dev=dpkg-architecture
	while read -r arch triplet how _; do
		if [[ $how != big-endian ]]; then passes+=("$arch"); fi
		named=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null) ||
			fail "dpkg-architecture knows no architecture $arch" || wrong=1
		[[ $triplet == "$named" ]] ||
			fail "tests/ports.list names $arch's triplet $triplet, dpkg-architecture $named" ||
			wrong=1
		compilers+=("$(cross_package "$triplet-g++")")
	done < <(tests/ports --list)
	# The cross compilers of tests/packages are its g++-TRIPLET packages
	# but the Windows compiler's.
	same "tests/packages's cross compilers, by the ports' triplets," \
		"$(printf '%s\n' "${compilers[@]}" | sort)" \
		"$(grep -E '^g\+\+-.*-' tests/packages | grep -v mingw | sort)" || wrong=1
	grep -qx qemu-user tests/packages || fail "tests/packages lacks qemu-user" ||
		wrong=1
	want=$(printf '%s\n' "${passes[@]}" | sort)
	same "the package's Architecture" "$want" \
		"$(sed -n 's/^Architecture: //p' packaging/debian/control | listed)" ||
		wrong=1
	# make check runs every port the list names, however its fields are
	# spaced.
	sed -i 's/^arm64 */arm64\t/' tests/ports.list
	same "the Makefile's PORTS" \
		"$(awk '!/^#/ && NF { print $1 }' tests/ports.list | sort)" \
		"$(build-aux/makevar PORTS | listed)" || wrong=1
	((wrong == 0))
}

# A lint tool takes a branch of tests/lint, its package in tests/packages,
# a row in the finding case of tests/findings.bats and one hiding it in
# the first case of tests/skip.bats; each one missing is named.
@test "every lint tool has its branch, its package and its rows" {
	local word tool package missing=()
	for word in $(makevar LINTS); do
		tool=${word#*=} package=${word%%=*}
		grep -qE "^[[:space:]]*$tool\)" tests/lint ||
			missing+=("$tool: a branch of linted in tests/lint")
		grep -qxF -- "$package" tests/packages ||
			missing+=("$tool: its package, $package, in tests/packages")
		grep -qE "^[[:space:]]*$tool\|" tests/findings.bats ||
			missing+=("$tool: a row of \"a finding of any lint tool fails the lint\" in tests/findings.bats")
		grep -qE "^[[:space:]]*$tool\|$package\|lint LINTS=$tool\|" tests/skip.bats ||
			missing+=("$tool: a row hiding it in tests/skip.bats's first case")
	done
	((${#missing[@]} == 0)) || fail "a lint tool lacks what it takes:" "${missing[@]}"
}

@test "every list of the behaviour suite's packages is what its cases need" {
	local want tests wrong=0
	# make test needs make, g++ and bats; the cases that can apply to this
	# machine's build need the packages they name.
	want=$({
		printf '%s\n' make g++ bats
		awk '/^# bats test_tags=/ { tags = $0; next }
			/^@test / { windows = tags ~ /=windows$/; tags = ""; intest = 1; next }
			/^}/ { intest = 0 }
			intest && !windows && /need_locale$/ { print "locales-all" }
			intest && !windows && /need_case / {
				for (i = 1; i <= NF; i++) if (split($i, p, "=") == 2) print p[1] }' \
			tests/temp.bats
	} | sort -u)
	same "the README's packages for the behaviour suite alone" "$want" \
		"$(flat README.md | sed -n 's/.*suite alone, install `\([^`]*\)`.*/\1/p' | listed)" ||
		wrong=1
	# The Build-Depends for the tests: the same but make and g++, which
	# build-essential gives; the autopkgtest's, all of them, as its
	# testbed has only what it names.
	same "the package's Build-Depends" "$(grep -vxE 'make|g\+\+' <<<"$want")" \
		"$(grep -o '[a-z0-9.+-]*\(:native\)\? <!nocheck>' packaging/debian/control |
			sed 's/:native//; s/ <!nocheck>//' | sort)" || wrong=1
	same "the autopkgtest's Depends" "$want" \
		"$(sed -n 's/^Depends: @, //p' packaging/debian/tests/control | listed)" ||
		wrong=1
	tests=$(sort tests/packages)
	same "tests/packages, less what the suite does not need," "$want" \
		"$(comm -12 <(echo "$want") <(echo "$tests"))" || wrong=1
	((wrong == 0))
}

# Every release NEWS names is found by the command HACKING gives, run here:
# the first commit whose NEWS dates it, which names it in the Makefile and
# heads NEWS with it, as make release requires.  Releases up to 1.5.0 were
# made inside other commits, whose subjects do not name them.  A tree with
# no whole history (a tarball's, a shallow clone) has none to find.
@test "the commit of every release NEWS names is found by NEWS's history" {
	local version date commit
	need_case git=git
	if [[ ! -e $top/.git ||
		$(git -C "$top" rev-parse --is-shallow-repository) != false ]]; then
		echo "# no whole history here, and no release to find in it" >&3
		return
	fi
	while read -r version date; do
		commit=$(git -C "$top" log --reverse --format=%H \
			-G"^temp ${version//./\\.} [(]" -- NEWS | head -n 1)
		[[ -n $commit ]] || fail "no commit dates temp $version in NEWS"
		[[ $(git -C "$top" show "$commit:Makefile" | sed -n 's/^VERSION = //p') == "$version" &&
			$(git -C "$top" show "$commit:NEWS" | sed 1q) == "temp $version ($date)" ]] ||
			fail "the commit found for temp $version, $commit, is not its release"
	done < <(sed -n 's/^temp \([0-9.]*\) (\(.*\))$/\1 \2/p' NEWS)
}
