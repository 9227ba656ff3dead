// Functions compiled twice: once for any processor, and once for those with AVX2, of which the
// loader picks the one that the processor runs. Both round each product and each sum on its own, in
// the same order: neither fuses them.
//
// The sanitizers' build defines VELKARDUNE_ONE_COPY and keeps only the copy for any processor, so
// that its tests run, on a machine with AVX2 too, what a processor without it runs; the optimised
// build runs the other copy.
#pragma once

#ifdef VELKARDUNE_ONE_COPY
#define VELKARDUNE_CLONED
#else
#define VELKARDUNE_CLONED [[gnu::target_clones("avx2", "default")]]
#endif
