# shellcheck shell=bash
# . tests/line.bash: what the suites and scripts show when a check fails,
# and, for the scripts (the behaviour suite's cases compare with expect, in
# tests/temp.bash), the check that a command printed temp's line: its
# standard output is the bytes of tests/expected, the line and its line
# feed, and nothing else, and it exits 0.  A comparison of $(...) would
# not do: it drops the line end, so a program that lost its line feed would
# pass.

# By an absolute path, so that a caller may change directory; found with
# no process started, as every case of every suite loads this file.
expected=${BASH_SOURCE[0]%/*}
if [[ $expected == "${BASH_SOURCE[0]}" ]]; then expected=.; fi
if [[ $expected != /* ]]; then expected=$PWD/$expected; fi
expected+=/expected

# whole NAME FILE: sets NAME to FILE's bytes, read by the shell, which
# starts no process; false where FILE holds a NUL, which no shell string
# can (read stops there, and succeeds).
whole() {
	! IFS= read -r -d '' "$1" <"$2"
}

# shown FILE: FILE's bytes as a shell string, its line ends visible; where
# it holds a NUL, as od shows them.
shown() {
	local text
	if whole text "$1"; then
		printf '%q' "$text"
		return
	fi
	text=$(od -An -c -- "$1" | tr -s ' \n' ' ')
	echo "the bytes${text% }"
}

# fail MESSAGE...: in a bats case, ends it, saying what differed, a line
# each.
fail() {
	printf '%s\n' "$@" >&2
	return 1
}

# prints_line WHAT COMMAND [ARG...]: true when COMMAND, which is WHAT,
# prints the line and exits 0; otherwise says what it did instead.
prints_line() {
	local what=$1 out status=0
	shift
	out=$(mktemp)
	"$@" >"$out" || status=$?
	if ((status == 0)) && cmp -s "$expected" "$out"; then
		rm -f "$out"
		return 0
	fi
	echo "$what printed $(shown "$out") and exited $status;" \
		"expected $(shown "$expected") and 0" >&2
	rm -f "$out"
	return 1
}
