# Sourced by the package checks: the same commit built again in other
# folders, to show that it packages to the same bytes. The sources ($repo
# without its builds) are copied to $repro/src, configured with the package
# preset PRESET at the time of the first build ($build/SOURCE_DATE_EPOCH),
# the TARGETs built, and packaged (--only ONLY) into $repro/out, where the
# caller compares its archives with the first build's. Uses $repo, $build,
# $tmp and the caller's fail; sets repro.
# usage: build_again PRESET ONLY TARGET...
build_again() {
  again_preset=$1 again_only=$2
  shift 2
  repro=$tmp/repro
  mkdir -p "$repro/src"
  tar -C "$repo" --exclude=./build --exclude=./.git --exclude=./samples/build -cf - . | tar -C "$repro/src" -xf - ||
    fail "the sources could not be copied for the second build"
  # The package takes its time from the build folder, not from the
  # environment.
  (cd "$repro/src" && SOURCE_DATE_EPOCH=$(cat "$build/SOURCE_DATE_EPOCH") &&
    export SOURCE_DATE_EPOCH && cmake --preset "$again_preset" -B "$repro/build" &&
    nice -n 10 cmake --build "$repro/build" -j "${KAVO_JOBS:-2}" --target "$@" &&
    unset SOURCE_DATE_EPOCH && bash "$repro/src/scripts/package" --only "$again_only" --from-build "$repro/build" \
      --out "$repro/out") >"$repro/log" 2>&1 || { tail -n 30 "$repro/log"; fail "the second build or its package failed"; }
}
