#!/usr/bin/env bats
# The documents' facts, each held to its source.
# The backquotes in its patterns are Markdown's, not the shell's:
# shellcheck disable=SC2016

bats_require_minimum_version 1.8.0

# shellcheck source=tests/harness.bash
. "$BATS_TEST_DIRNAME/harness.bash"

@test "the README, the manual page and NEWS name the Makefile's version, and the same date" {
	local named dated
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
	# NEWS dates the version as (YYYY-MM-DD); the manual page as mdoc does.
	dated=$(LC_ALL=C date -u -d "$(sed -n 's/^\.Dd //p' temp.1)" +%F) ||
		fail "the manual page's date is no date"
	[[ $named == "temp $version ($dated)" ]] ||
		fail "NEWS begins '$named', and the manual page is dated $dated"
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

# same WHAT WANT GOT: fails, saying how, where the lists WANT and GOT differ.
same() {
	[[ $2 == "$3" ]] ||
		fail "$1 differs from its source (-source +text):" \
			"$(diff <(echo "$2") <(echo "$3") | grep '^[<>]')"
}

@test "HACKING's map names every file of tests/, build-aux/ and .ci/, and no other" {
	local files file named=()
	# In a release there is no .ci/ and no git; its files are DISTFILES.
	if [[ -d $top/.git ]] && type -P git >/dev/null; then
		mapfile -t files < <(git -C "$top" ls-files tests build-aux .ci)
	else
		read -ra files <<<"$distfiles"
	fi
	for file in "${files[@]}"; do
		case $file in
		# The folder stands for its files.
		.ci/packaging/*) file=.ci/packaging/ ;;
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

@test "every list of the architectures is the Makefile's PORTS" {
	local port arch cxx emulator command passes=(amd64) stops=() want
	read -ra ports <<<"$(makevar PORTS)"
	for port in "${ports[@]}"; do
		IFS='=' read -r arch cxx emulator <<<"$port"
		if [[ -n $emulator ]]; then passes+=("$arch"); else stops+=("$arch"); fi
		# The cross compiler's package, named as tests/ports names it.
		command=${cxx##*/}
		grep -qx "g++${command#*-g++}-${command%-g++*}" tests/packages ||
			fail "tests/packages lacks the package of $cxx, for $arch"
	done
	grep -qx qemu-user tests/packages || fail "tests/packages lacks qemu-user"
	want=$(printf '%s\n' "${passes[@]}" | sort)
	same "the README's list of the architectures that build" "$want" \
		"$(flat README.md | sed -n 's/.*low-order half: \([^.]*\), each tested.*/\1/p' |
			listed)"
	same "the README's big-endian example" "$(printf '%s\n' "${stops[@]}")" \
		"$(flat README.md | sed -n 's/.*big-endian target, such as \([a-z0-9]*\),.*/\1/p')"
	same "HACKING's Architecture" "$want" \
		"$(flat HACKING.md | sed -n 's/.*- Architecture: `\([^`]*\)`.*/\1/p' | listed)"
	if [[ -d $top/.ci ]]; then
		same "the package's Architecture" "$want" \
			"$(sed -n 's/^Architecture: //p' "$top/.ci/packaging/debian/control" | listed)"
	fi
}

@test "every list of the behaviour suite's packages is what its cases need" {
	local want tests
	# make test needs make, g++ and bats; the cases that can apply to this
	# machine's build need the packages they name.
	want=$({
		printf '%s\n' make g++ bats
		awk '/^# bats test_tags=/ { tags = $0; next }
			/^@test / { windows = tags ~ /=windows$/; tags = ""; intest = 1; next }
			/^}/ { intest = 0 }
			intest && !windows && /need_case / {
				for (i = 1; i <= NF; i++) if (split($i, p, "=") == 2) print p[1] }' \
			tests/temp.bats
	} | sort -u)
	same "the README's packages for the behaviour suite alone" "$want" \
		"$(flat README.md | sed -n 's/.*suite alone, install `\([^`]*\)`.*/\1/p' | listed)"
	# The Build-Depends for the tests: the same but make and g++, which
	# build-essential gives.
	want=$(grep -vxE 'make|g\+\+' <<<"$want")
	same "HACKING's Build-Depends" "$want" \
		"$(grep -o '`[a-z0-9.+-]*\(:native\)\? <!nocheck>`' HACKING.md |
			sed 's/[`]//g; s/:native//; s/ <!nocheck>//' | sort)"
	if [[ -d $top/.ci ]]; then
		same "the package's Build-Depends" "$want" \
			"$(grep -o '[a-z0-9.+-]*\(:native\)\? <!nocheck>' \
				"$top/.ci/packaging/debian/control" |
				sed 's/:native//; s/ <!nocheck>//' | sort)"
	fi
	tests=$(sort tests/packages)
	same "tests/packages, less what the suite does not need," "$want" \
		"$(comm -12 <(echo "$want") <(echo "$tests"))"
}

# A release has no .ci/: there HACKING's copy is the packager's only one.
@test "HACKING's debian/rules is the one CI packages with" {
	local given
	# Blank lines apart, which the text's indented block cannot show.
	given=$(sed -n '/^`.ci\/packaging\/debian\/rules`/,/^- /s/^    //p' HACKING.md)
	[[ $given == *"dh \$@"* ]] || fail "HACKING gives no debian/rules:" "$given"
	if [[ -d $top/.ci ]]; then
		same "HACKING's debian/rules" \
			"$(sed '1d; /^$/d' "$top/.ci/packaging/debian/rules")" "$given"
	fi
}
