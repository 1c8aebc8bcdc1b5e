// What the allocator keeps of freed memory in a daemon that runs for months
// with many threads: bounded, so that its resident size does not creep up
// with the work it has done.
#pragma once

// A process that serves with many long-lived threads starts again once, at
// its very start, with the per-thread caches of freed blocks turned off (the
// allocator's setting glibc.malloc.tcache_count=0 in GLIBC_TUNABLES, which
// the allocator reads only when a program starts): each serving thread would
// otherwise keep up to some 200 kB of freed blocks for itself, and the
// threads fill their caches for as long as the daemon runs. It starts again
// from the image it runs (a rebuild may have replaced its file since) with
// the arguments the program was started with, whoever calls it, under the
// same process id and name. Nothing happens when the setting is there
// already (the second start), when the operator's GLIBC_TUNABLES names the
// caches itself, or when the program cannot be started again (the process
// goes on as it is). Call it before any thread exists and before anything
// is written that the second start would write again.
void BoundThreadHeapCaches();

// Large blocks mapped by themselves at a fixed threshold (1 MiB) and unmapped
// when freed, at most `arenas` heap arenas, and a thread that gives the
// arenas' free memory back to the system every 5 seconds. Call it once in
// the worker. Each arena keeps free memory of its own, and the trim gives
// back only whole free pages of its chunks and the free end of the first
// arena (another arena keeps up to 128 KiB at its end): a process whose
// threads mostly wait on others (the adapter's channel workers wait on the
// database) keeps less with fewer arenas.
void BoundHeapRetention(int arenas = 8);
