/* The block-layer host stand-ins' counters. */
#ifndef KOVRA_TESTS_HOST_BLOCK_ENV_H
#define KOVRA_TESTS_HOST_BLOCK_ENV_H

/* Calls of init_emergency_isa_pool. */
extern int block_host_isa_pools;

#endif
