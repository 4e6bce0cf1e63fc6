#!/usr/bin/env bats
# Releases: the same bytes whoever makes them, wherever and whenever,
# dated by the source, and checked whole.

bats_require_minimum_version 1.8.0

# shellcheck source=tests/harness.bash
. "$BATS_TEST_DIRNAME/harness.bash"

# news_released: NEWS's first heading dates the Makefile's version, as the
# first step of a release makes it, where it is temp (unreleased), on the
# day the manual page bears, as make release requires.
news_released() {
	local dated
	dated=$(LC_ALL=C date -u -d "$(sed -n 's/^\.Dd //p' temp.1)" +%F)
	sed -i "1s/^temp (unreleased)\$/temp $version ($dated)/" NEWS
}

# committed: commits every tracked change as a release's commit, temp
# VERSION.
committed() {
	git -c user.name=temp -c user.email=temp@localhost commit -qam "temp $version"
}

# released VERSION DATE: HACKING's first two release steps for VERSION,
# dated DATE (YYYY-MM-DD): the version, NEWS's heading, the changelog's
# entry and the manual's date, committed as its release's commit.
released() {
	sed -i "s/^VERSION = .*/VERSION = $1/" Makefile
	sed -i "s/^Version: .*/Version:        $1/" packaging/temp.spec
	sed -i "1i temp $1 ($2)\n" NEWS
	sed -i "1i temp ($1-1) unstable; urgency=medium\n\n  * Packaging of temp $1.\n\n -- temp authors <temp-authors@example.org>  $(LC_ALL=C date -u -R -d "$2")\n" \
		packaging/debian/changelog
	sed -i "s/^\.Dd .*/.Dd $(LC_ALL=C date -u -d "$2" '+%B %-d, %Y')/;
		s/^\.Os .*/.Os temp $1/" temp.1
	git -c user.name=temp -c user.email=temp@localhost commit -qam "temp $1"
}

# commit_tree: makes the copy of the tree, its NEWS released, a git
# repository of one commit, the release's, of the files of a release.
commit_tree() {
	local files
	news_released
	git init -q
	mapfile -t files <<<"$distfiles"
	git add -- "${files[@]}"
	committed
}

# same_release DIR COMMIT [VERSION]: DIR holds, each of the four files
# byte for byte, what a fresh clone of COMMIT makes elsewhere: in a
# directory whose name is no shell code to run, under another umask and
# time zone.  VERSION is the release's, by default the tree's.
same_release() {
	local clone="$BATS_TEST_TMPDIR/clone-$2 \$(touch ran) \"tree\"" file
	local version=${3:-$version}
	(umask 077 && git clone -q "$tree" "$clone" && cd "$clone" &&
		git checkout -q "$2" &&
		TZ=Pacific/Kiritimati make release >/dev/null 2>&1) ||
		fail "a fresh clone of $2 made no release"
	for file in BUILDINFO SHA256SUMS "temp-$version.tar.gz" \
		"temp-$version-win64.zip"; do
		cmp "$1/$file" "$clone/build/release/$file" ||
			fail "$file, made in the tree, is not a fresh clone's of $2"
	done
	[[ ! -e $clone/ran ]] || fail "a recipe ran the shell code in the tree's path"
}

# release_is_sound VERSION EPOCH: build/release holds the tarball and the zip
# as they are meant to be: their files and nothing else, dated EPOCH, owned by
# no one, in a fixed order, with modes that do not depend on a umask; the
# zip's texts in CR LF, its README naming the version, and its program
# carrying the version in its resource; and no @PLACEHOLDER@ left in what a
# user reads: the zip's texts, the manual, the resource's strings.
release_is_sound() {
	python3 - "$@" <<'PY'
import datetime, re, sys, tarfile, zipfile
version, epoch = sys.argv[1], int(sys.argv[2])
bad = []
top = "temp-%s" % version
placeholder = re.compile(rb"@[A-Z_]+@")
with tarfile.open("build/release/%s.tar.gz" % top) as tar:
    members = tar.getmembers()
    manual = tar.extractfile(top + "/temp.1").read()
if placeholder.search(manual):
    bad.append("temp.1 holds %s" % placeholder.search(manual).group().decode())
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
want = [top + "/" + n for n in ("LICENSE.txt", "README.txt", "temp.exe")]
if [i.filename for i in infos] != want:
    bad.append("zip holds %s" % [i.filename for i in infos])
date = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
for i in infos:
    if i.date_time != date.timetuple()[:6] or i.extra:
        bad.append("%s: date %s, extra %r" % (i.filename, i.date_time, i.extra))
built = "build/dist-windows/temp-%s/build/win64/temp.exe" % version
if exe != open(built, "rb").read():
    bad.append("the zip's temp.exe is not the tarball's, %s" % built)
with zipfile.ZipFile("build/release/%s.zip" % top) as z:
    for name in "LICENSE.txt", "README.txt":
        text = z.read(top + "/" + name)
        if not text.endswith(b"\r\n") or text.count(b"\n") != text.count(b"\r\n"):
            bad.append("%s: a line does not end in CR LF" % name)
        if name == "README.txt" and ("temp %s" % version).encode() not in text:
            bad.append("README.txt does not name temp %s" % version)
        for left in placeholder.findall(text):
            bad.append("%s holds %s" % (name, left.decode()))
for left in re.findall(rb"@\0(?:[A-Z_]\0)+@\0", exe):
    bad.append("temp.exe's resources hold %s" % left.decode("utf-16-le"))
# A version resource's strings are UTF-16, each key followed by its value.
for key in "FileVersion", "ProductVersion":
    pattern = (key + "\0").encode("utf-16-le")
    at = exe.find(pattern)
    if at < 0:
        bad.append("temp.exe has no %s in its resources" % key)
        continue
    value = exe[at + len(pattern):].lstrip(b"\0")
    if not value.startswith(version.encode("utf-16-le") + b"\0\0"):
        bad.append("temp.exe's %s is not %s" % (key, version))
print("\n".join(bad), file=sys.stderr)
sys.exit(1 if bad else 0)
PY
}

@test "a release is dated by the last commit, in a clone or a linked worktree, and an unpacked one by its list, and holds its files alone, whole and unedited" {
	local unpacked=$BATS_TEST_TMPDIR/unpacked worktree=$BATS_TEST_TMPDIR/worktree
	need_case git=git
	need_case python3=python3
	need_case "${windows_needs[@]}" zip=zip
	unset SOURCE_DATE_EPOCH
	GIT_COMMITTER_DATE='1700000000 +0000' commit_tree
	run -0 make dist
	run -0 python3 -c 'import sys, tarfile
print(*sorted({m.mtime for m in tarfile.open(sys.argv[1])}))' \
		"build/release/temp-$version.tar.gz"
	[[ $output == 1700000000 ]] ||
		fail "dated $output, not as the commit, 1700000000"
	# A linked worktree's .git is a file, and its files are as new as the
	# checkout.
	git worktree add -q "$worktree"
	run -0 make -C "$worktree" dist
	cmp "build/release/temp-$version.tar.gz" \
		"$worktree/build/release/temp-$version.tar.gz" ||
		fail "a linked worktree of the commit made another tarball"
	SOURCE_DATE_EPOCH=1765670400 run -0 make dist
	run -0 python3 -c 'import sys, tarfile
print(*sorted({m.mtime for m in tarfile.open(sys.argv[1])}))' \
		"build/release/temp-$version.tar.gz"
	[[ $output == 1765670400 ]] ||
		fail "dated $output, not as SOURCE_DATE_EPOCH, 1765670400"
	path_without "$BATS_TEST_TMPDIR/path" git
	PATH=$BATS_TEST_TMPDIR/path run ! make dist
	[[ $output == *"no date for the release"*"set SOURCE_DATE_EPOCH"* ]] ||
		fail "make dist without git did not say why it stopped:" "$output"
	# A tracked file missing from the work tree fails the tarball, which
	# is left behind neither whole nor cut short.
	mv LICENSE "$BATS_TEST_TMPDIR/LICENSE"
	rm -rf build
	run ! make dist
	[[ $output == *LICENSE* ]] ||
		fail "make dist without LICENSE did not name it:" "$output"
	[[ -z $(find build -name '*.tar*') ]] ||
		fail "make dist without LICENSE left" "$(find build -name '*.tar*')"
	mv "$BATS_TEST_TMPDIR/LICENSE" LICENSE
	SOURCE_DATE_EPOCH=1765670400 run -0 make dist
	mkdir "$unpacked"
	tar -xzf "build/release/temp-$version.tar.gz" -C "$unpacked"
	cd "$unpacked/temp-$version"
	# A packager's staged install, in the tree, is none of the release's;
	# a file touched, or edited and given back by cp, is as it was.
	run -0 make install DESTDIR=stage
	touch NEWS
	cp temp "$BATS_TEST_TMPDIR/temp"
	sed -i 's/std::int32_t const i = 45;/std::int32_t const i = 46;/' temp
	cp "$BATS_TEST_TMPDIR/temp" temp
	run -0 make release WINDOWS_CXXFLAGS=-O0
	cmp "$tree/build/release/temp-$version.tar.gz" \
		"build/release/temp-$version.tar.gz" ||
		fail "the unpacked tarball made another tarball"
	# An edited file, or one removed, is no release of the tarball's.
	sed -i 's/std::int32_t const i = 45;/std::int32_t const i = 46;/' temp
	rm README.md
	rm -rf build
	run ! make release
	[[ $output == *"temp: FAILED"* && $output == *"README.md: FAILED open or read"* &&
		$output == *"differ from the tarball's"* ]] ||
		fail "make release in the edited tarball did not refuse it, naming temp and README.md:" \
			"$output"
	[[ ! -e build/release ]] || fail "make release made" "$(find build/release)"
}

# A release is the same bytes whoever makes it, wherever and whenever,
# and one made where another was is the one its commit makes, whatever the
# tree made before or holds besides: a program of a trial build, the zip
# of an earlier commit, dated by it, or its BUILDINFO, must not stand for
# the later's, nor may a file git does not track enter it.
@test "a release is what a fresh clone of its commit makes elsewhere, later, even in a tree that made another or a trial build" {
	need_case git=git python3=python3 "${windows_needs[@]}" zip=zip
	local first second
	unset SOURCE_DATE_EPOCH
	GIT_COMMITTER_DATE='1700000000 +0000' commit_tree
	first=$(git rev-parse HEAD)
	# A Windows program left in build/ by a trial of an edit since undone,
	# the source given back its time, and a release given other flags:
	# neither reaches the zip, which is the tarball's.
	cp -p temp "$BATS_TEST_TMPDIR/temp"
	sed -i 's/std::int32_t const i = 45;/std::int32_t const i = 46;/' temp
	run -0 make build/win64/temp.exe
	cp -p "$BATS_TEST_TMPDIR/temp" temp
	# A file git does not track is none of the release's.
	echo "a note of the maintainer's" >notes.txt
	run -0 make release WINDOWS_CXXFLAGS=-O0
	release_is_sound "$version" 1700000000
	cp -R build/release "$BATS_TEST_TMPDIR/first"
	echo "# a later edit" >>README.md
	GIT_COMMITTER_DATE='1700086400 +0000' released 9.9.9 2026-12-17
	second=$(git rev-parse HEAD)
	run -0 make release WINDOWS_CXXFLAGS=-O0
	release_is_sound 9.9.9 1700086400
	same_release "$BATS_TEST_TMPDIR/first" "$first"
	same_release build/release "$second" 9.9.9
	# BUILDINFO names the Debian release and the tools that made them, as
	# they name themselves.
	run -0 cat build/release/BUILDINFO
	[[ $output == "made on $(. /etc/os-release && echo "$PRETTY_NAME"), with"$'\n'"$(python3 --version)"$'\n'"$(gzip --version | sed 1q)"$'\n'"$("$windows_cxx" --version | sed 1q)"$'\n'"$(zip -v | sed -n 2p)" ]] ||
		fail "BUILDINFO does not say what made the release:" "$output"
	cd build/release
	run -0 sha256sum -c SHA256SUMS
	[[ $output == "temp-9.9.9.tar.gz: OK"$'\n'"temp-9.9.9-win64.zip: OK" ]] ||
		fail "SHA256SUMS does not check the tarball and the zip:" "$output"
}

# A release that matches no commit, or no released version, cannot be
# checked by anyone: make release stops, saying why, and makes nothing,
# where NEWS does not date the version, where the changelog or the manual
# page disagree with it (each named), where the tree is not its release
# commit, the first whose NEWS dates it, and where the tracked files
# differ from it, naming them, in a clone and in a linked worktree alike;
# make dist still makes a trial tarball.
@test "make release refuses an unreleased version, documents that disagree, a commit not the release's, and uncommitted files" {
	need_case git=git python3=python3 "${windows_needs[@]}" zip=zip
	local worktree=$BATS_TEST_TMPDIR/worktree dir
	commit_tree
	sed -i "1s/.*/temp (unreleased)/" NEWS
	run ! make release
	[[ $output == *"make release: NEWS begins 'temp (unreleased)', not 'temp $version (YYYY-MM-DD)'"* ]] ||
		fail "make release did not refuse an unreleased NEWS:" "$output"
	[[ ! -e build/release ]] || fail "make release made" "$(find build/release)"
	run -0 make dist
	git checkout -q NEWS
	echo "# a later edit" >>README.md
	git -c user.name=temp -c user.email=temp@localhost commit -qam "a fix"
	run ! make release
	[[ $output == *"make release: this tree is $version-1-g$(git rev-parse --short HEAD), not the release commit of $version"* ]] ||
		fail "make release did not refuse a commit past the release's:" "$output"
	git reset -q --hard HEAD~1
	# A release's commit that changed the version and NEWS's heading alone,
	# dated as no release of the tree's can be.
	sed -i 's/^VERSION = .*/VERSION = 9.9.9/' Makefile
	sed -i '1s/.*/temp 9.9.9 (2000-01-01)/' NEWS
	git -c user.name=temp -c user.email=temp@localhost commit -qam "temp 9.9.9"
	rm -rf build
	run ! make release
	[[ $output == *"packaging/debian/changelog's first entry is for '$version', not 9.9.9"* &&
		$output == *"temp.1 is dated "*", not NEWS's 2000-01-01"* &&
		$output == *"temp.1's footer (.Os) names 'temp $version', not 'temp 9.9.9'"* &&
		$output == *"packaging/temp.spec's Version is '$version', not 9.9.9"* ]] ||
		fail "make release did not name each document that differs:" "$output"
	[[ ! -e build/release ]] || fail "make release made" "$(find build/release)"
	git reset -q --hard HEAD~1
	git worktree add -q "$worktree"
	for dir in "$tree" "$worktree"; do
		cd "$dir"
		rm -rf build
		echo "# an edit" >>temp.1
		echo "# a file of the case's own" >untracked
		run ! make release
		[[ $output == *"make release: the tracked files differ from the last commit; commit them first:"*" M temp.1"* &&
			$output != *untracked* ]] ||
			fail "make release in $dir did not refuse the edited tree, naming temp.1 alone:" \
				"$output"
		[[ ! -e build/release ]] || fail "make release made" "$(find build/release)"
		run -0 make dist
		git add temp.1
		run ! make release
		[[ $output == *"M  temp.1"* ]] || fail "a staged edit was released:" "$output"
	done
}

# A version names one tree: past its release's commit, a tarball is
# VERSION-N-gHASH, as gnulib's git-version-gen names it, counted from the
# first commit whose NEWS dates the release, however NEWS changed since,
# and an unpacked one carries its version, as does the zip's README.txt.
# A shallow clone's history cannot tell which commit is the release's.
@test "a file added to the tree and committed is in the tarball, with no list edited, named for the commits past the release, even in its zip" {
	local name unpacked=$BATS_TEST_TMPDIR/unpacked shallow=$BATS_TEST_TMPDIR/shallow
	need_case git=git python3=python3 "${windows_needs[@]}" zip=zip
	commit_tree
	echo "# a new case's helper" >tests/new-helper.bash
	echo "A line below the release's." >>NEWS
	git add tests/new-helper.bash
	git -c user.name=temp -c user.email=temp@localhost commit -qam helper
	name=temp-$version-1-g$(git rev-parse --short HEAD)
	run -0 make dist
	run -0 tar -tzf "build/release/$name.tar.gz"
	[[ $output == *"$name/tests/new-helper.bash"* &&
		$output == *"$name/packaging/debian/tests/control"* &&
		$output != *"$name/.ci/"* ]] ||
		fail "the tarball lacks the new file or the packaging, or holds .ci/:" \
			"$output"
	mkdir "$unpacked"
	tar -xzf "build/release/$name.tar.gz" -C "$unpacked"
	run -0 make -C "$unpacked/$name" dist
	cmp "build/release/$name.tar.gz" "$unpacked/$name/build/release/$name.tar.gz" ||
		fail "the unpacked $name made another tarball"
	run ! make -C "$unpacked/$name" release
	[[ $output == *"this tree is ${name#temp-}, not the release commit of $version"* ]] ||
		fail "make release in the unpacked $name did not refuse it:" "$output"
	# The zip's README.txt tells its user the folder and the zip that hold
	# it.
	run -0 make dist-windows
	run -0 python3 -c 'import re, sys, zipfile
top = sys.argv[1]
text = zipfile.ZipFile("build/release/%s.zip" % top).read(top + "/README.txt")
print(*sorted({m.decode() for m in re.findall(rb"temp-[^ \\]*-win64", text)}))' \
		"$name-win64"
	[[ $output == "$name-win64" ]] ||
		fail "the zip $name-win64's README.txt names:" "$output"
	# The release's heading edited later makes no second release.
	sed -i "1s/ (.*)\$/ (2000-01-01)/" NEWS
	sed -i 's/^\.Dd .*/.Dd January 1, 2000/' temp.1
	git -c user.name=temp -c user.email=temp@localhost commit -qam "NEWS: the date"
	name=temp-$version-2-g$(git rev-parse --short HEAD)
	run ! make release
	[[ $output == *"this tree is ${name#temp-}, not the release commit of $version"* ]] ||
		fail "make release did not refuse a commit that edited the release's heading:" \
			"$output"
	git clone -q --depth 1 "file://$tree" "$shallow"
	run ! make -C "$shallow" release
	[[ $output == *"this tree is $version-1-g"*"this clone is shallow"* ]] ||
		fail "make release in a shallow clone did not refuse it, saying why:" \
			"$output"
}
