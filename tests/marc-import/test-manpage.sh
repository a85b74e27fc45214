#!/usr/bin/env bash
# test-manpage.sh TOOL PAGE: the man page holds what TOOL --help offers, every
# option, the version of TOOL --version, the sections --help lacks, no number
# of the machine it was made on, and man(1) reads it without a warning.
set -euo pipefail
tool=$1 page=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man --warnings -l $page: $warnings"
text=$(MANWIDTH=200 MAN_KEEP_FORMATTING= man -l "$page" 2>/dev/null | col -b)

options=$("$tool" --help | grep -oE '^ +(-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+')
[ -n "$options" ] || fail "no options in $tool --help"
for option in $options; do
    grep -qF -- "$option" <<<"$text" || fail "$option of --help is not in the page"
done

version=$("$tool" --version)
grep -qF -- "$version" <<<"$text" || fail "the page is not of $version"

for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" "OUTPUTS AND YOUR FILES" EXAMPLES FILES; do
    grep -qx "$section" <<<"$text" || fail "no section $section"
done

# The default of --threads in words: the page is the same on every machine.
threads=$(grep -A2 -- '--threads' <<<"$text" | tr -s ' \n' ' ')
grep -q "default: the processors the process may run on, less one" <<<"$threads" ||
    fail "--threads' default in the page: $threads"
echo "man page: every option of --help, $version, no warnings: OK"
