/* Trace events of the entropy pools and the random devices.  Pool names
 * are "input" and "blocking"; IP is the caller's return address. */
#ifndef KOVRA_TRACE_RANDOM_H
#define KOVRA_TRACE_RANDOM_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
void trace_mix_pool_bytes(const char *pool_name, int bytes, unsigned long IP);
void trace_mix_pool_bytes_nolock(const char *pool_name, int bytes, unsigned long IP);
void trace_credit_entropy_bits(const char *pool_name, int bits, int entropy_count,
			       int entropy_total, unsigned long IP);
void trace_debit_entropy(const char *pool_name, int debit_bits);
void trace_push_to_pool(const char *pool_name, int pool_bits, int input_bits);
void trace_add_input_randomness(int input_bits);
void trace_add_disk_randomness(u32 dev, int input_bits);
void trace_add_device_randomness(int bytes, unsigned long IP);
void trace_xfer_secondary_pool(const char *pool_name, int xfer_bits, int request_bits,
			       int pool_entropy, int input_entropy);
void trace_get_random_bytes(int nbytes, unsigned long IP);
void trace_get_random_bytes_arch(int nbytes, unsigned long IP);
void trace_extract_entropy(const char *pool_name, int nbytes, int entropy_count,
			   unsigned long IP);
void trace_extract_entropy_user(const char *pool_name, int nbytes, int entropy_count,
				unsigned long IP);
void trace_random_read(int got_bits, int need_bits, int pool_left, int input_left);
void trace_urandom_read(int got_bits, int pool_left, int input_left);
KOVRA_END_DECLS

#endif
