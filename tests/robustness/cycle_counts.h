// The size of a stress case's default run on each target: as many cycles
// as show a per-cycle fault many times over, at a cost that fits a small
// machine. Under Wine every engine start costs some hundred milliseconds,
// so fewer there. The soaks (label soak) run at full size on both.
#pragma once

#if defined(_WIN32)
constexpr bool kUnderWine = true;
#else
constexpr bool kUnderWine = false;
#endif

constexpr int CyclesForThisTarget(int under_wine, int natively) { return kUnderWine ? under_wine : natively; }
