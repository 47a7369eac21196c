/* T10 protection information: the 8-byte tuple stored beside each
 * interval of data and the four standard profiles that make and check it. */
#ifndef KOVRA_T10_PI_H
#define KOVRA_T10_PI_H

#include <kovra/types.h>
#include <kovra/blk-integrity.h>

/* Big-endian on the medium; the IP guard is stored as computed. */
struct t10_pi_tuple {
	u16 guard_tag;
	u16 app_tag;
	u32 ref_tag;
};
static_assert(sizeof(struct t10_pi_tuple) == 8);

/* An app tag of all ones marks an interval that verification skips
 * (type 3 also wants the ref tag all ones). */
#define T10_PI_APP_ESCAPE	0xFFFFU
#define T10_PI_REF_ESCAPE	0xFFFFFFFFU

KOVRA_BEGIN_DECLS
extern const struct blk_integrity_profile t10_pi_type1_crc;
extern const struct blk_integrity_profile t10_pi_type1_ip;
extern const struct blk_integrity_profile t10_pi_type3_crc;
extern const struct blk_integrity_profile t10_pi_type3_ip;

int t10_pi_type1_generate_crc(struct blk_integrity_iter *iter);
int t10_pi_type1_generate_ip(struct blk_integrity_iter *iter);
int t10_pi_type3_generate_crc(struct blk_integrity_iter *iter);
int t10_pi_type3_generate_ip(struct blk_integrity_iter *iter);
/* 0, or -EILSEQ at the first interval whose tuple does not match. */
int t10_pi_type1_verify_crc(struct blk_integrity_iter *iter);
int t10_pi_type1_verify_ip(struct blk_integrity_iter *iter);
int t10_pi_type3_verify_crc(struct blk_integrity_iter *iter);
int t10_pi_type3_verify_ip(struct blk_integrity_iter *iter);
KOVRA_END_DECLS

#endif
