#!/usr/bin/env bash
# test-install.sh SOURCE WORK [cmake options...]: builds SOURCE in WORK/build,
# installs it into WORK/prefix, moves WORK/build away and checks the prefix:
# the layout, marc-import on an installed sample deck, the Python package.
set -euo pipefail
src=$1 work=$2
shift 2
rm -rf "$work"
mkdir -p "$work"
build=$work/build prefix=$work/prefix

cmake -S "$src" -B "$build" -DMARC_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$work/configure.log"
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
cmake --build "$build" -j"$jobs" >"$work/build.log" 2>&1 || { tail -30 "$work/build.log"; exit 1; }
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
# The default prefix (/usr/local) and /usr, staged: where the package then lies.
DESTDIR=$work/staged-default cmake --install "$build" >"$work/install-default.log"
DESTDIR=$work/staged-usr cmake --install "$build" --prefix /usr >"$work/install-usr.log"
mv "$build" "$work/build-moved-away"

fail() { echo "FAIL: $*" >&2; exit 1; }
docs=$prefix/share/doc/marc-import
[ -x "$prefix/bin/marc-import" ] || fail "no bin/marc-import"
for lib in libPluginManager.so libSharedTools.so libProjectManager.so libmarcconvertor.so; do
    [ -f "$prefix/lib/marc-import/$lib" ] || fail "no lib/marc-import/$lib"
done
stray=$(find "$prefix/lib" -maxdepth 1 -name '*.so*')
[ -z "$stray" ] || fail "libraries in lib/ itself: $stray"
[ -f "$docs/README.md" ] || fail "no README in $docs"
[ -f "$docs/copyright" ] || fail "no copyright file in $docs"
if command -v help2man >/dev/null; then
    [ -f "$prefix/share/man/man1/marc-import.1.gz" ] || fail "no man page in $prefix/share/man/man1"
fi
for deck in mixed-blocks.marc pre-processor.dat pre-processor.dump; do
    [ -f "$docs/examples/$deck" ] || fail "no $deck in $docs/examples"
done

# The tool finds its libraries and its plugin from the prefix alone.
"$prefix/bin/marc-import" --dump "$docs/examples/mixed-blocks.marc" >"$work/dump" 2>"$work/stderr" ||
    { cat "$work/stderr"; fail "marc-import failed"; }
diff "$docs/examples/mixed-blocks.dump" "$work/dump" || fail "the installed tool's dump differs"
grep -q "^Element Data: 8$" "$work/stderr" || fail "no counts on stderr: $(cat "$work/stderr")"
"$prefix/bin/marc-import" --quiet --dump --pre-processor "$docs/examples/pre-processor.dat" >"$work/dump" ||
    fail "marc-import --pre-processor failed on the installed pre-processor deck"
diff "$docs/examples/pre-processor.dump" "$work/dump" || fail "the installed pre-processor deck's dump differs"

python=python3
for option in "$@"; do
    case $option in -DPython_EXECUTABLE=?*) python=${option#*=} ;; esac
done
site=$(cd "$prefix" && echo lib/python3*/dist-packages)
if [ -d "$prefix/$site/marc_import" ]; then
    # Staged under /usr/local and /usr, the package lies in a folder on the interpreter's own sys.path.
    for staged in "$work/staged-default/usr/local" "$work/staged-usr/usr"; do
        folder=$(cd "$staged" && echo lib/python3*/dist-packages)
        [ -f "$staged/$folder/marc_import/__init__.py" ] || fail "no Python package in $staged"
        installed=${staged#"$work"/staged-*/}
        "$python" -c 'import sys; sys.exit(sys.argv[1] not in sys.path)' "/$installed/$folder" ||
            fail "/$installed/$folder is not on $python's sys.path"
    done
    PYTHONPATH=$prefix/$site "$python" - "$prefix" "$docs/examples/mixed-blocks.marc" <<'PY' ||
import os, sys
import marc_import
prefix, deck = sys.argv[1], sys.argv[2]
assert marc_import.default_plugin() == os.path.realpath(prefix + "/lib/marc-import/libmarcconvertor.so"), \
    marc_import.default_plugin()
import warnings
with warnings.catch_warnings():
    warnings.simplefilter("ignore", marc_import.MarcImportWarning)
    arrays = marc_import.read_arrays(deck)
assert arrays["node_id"].size == 28 and arrays["element_id"].size == 6, {k: v.shape for k, v in arrays.items()}
# Every library of ours comes from the prefix.
names = ("libPluginManager.so", "libSharedTools.so", "libProjectManager.so", "libmarcconvertor.so", "_core.")
ours = {line.split()[-1] for line in open("/proc/self/maps") if os.path.basename(line.split()[-1]).startswith(names)}
assert len(ours) == len(names), ours
outside = [path for path in ours if not path.startswith(os.path.realpath(prefix))]
assert not outside, outside
PY
        fail "the installed Python package"
fi
rm -rf "$work"
echo "prefix layout, installed marc-import and Python package: OK"
