/* The processor's cache line, the alignment that keeps data written by
 * different CPUs apart. */
#ifndef KOVRA_CACHE_H
#define KOVRA_CACHE_H

#define SMP_CACHE_BYTES 64

#endif
