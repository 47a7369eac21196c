/* The bytecode of compiled ASN.1 grammars and the decoder that runs it. */
#ifndef KOVRA_ASN1_BER_BYTECODE_H
#define KOVRA_ASN1_BER_BYTECODE_H

#include <kovra/types.h>

typedef int (*asn1_action_t)(void *context, size_t hdrlen, unsigned char tag, const void *value,
			     size_t vlen);

struct asn1_decoder {
	const unsigned char *machine;
	size_t machlen;
	const asn1_action_t *actions;
};

enum asn1_opcode {
	/* Matching opcodes, bits: 1 or-skip, 2 act, 4 jump, 8 any tag,
	 * 16 conditional. */
	ASN1_OP_MATCH = 0x00,
	ASN1_OP_MATCH_OR_SKIP = 0x01,
	ASN1_OP_MATCH_ACT = 0x02,
	ASN1_OP_MATCH_ACT_OR_SKIP = 0x03,
	ASN1_OP_MATCH_JUMP = 0x04,
	ASN1_OP_MATCH_JUMP_OR_SKIP = 0x05,
	ASN1_OP_MATCH_ANY = 0x08,
	ASN1_OP_MATCH_ANY_OR_SKIP = 0x09,
	ASN1_OP_MATCH_ANY_ACT = 0x0a,
	ASN1_OP_MATCH_ANY_ACT_OR_SKIP = 0x0b,
	ASN1_OP_COND_MATCH_OR_SKIP = 0x11,
	ASN1_OP_COND_MATCH_ACT_OR_SKIP = 0x13,
	ASN1_OP_COND_MATCH_JUMP_OR_SKIP = 0x15,
	ASN1_OP_COND_MATCH_ANY = 0x18,
	ASN1_OP_COND_MATCH_ANY_OR_SKIP = 0x19,
	ASN1_OP_COND_MATCH_ANY_ACT = 0x1a,
	ASN1_OP_COND_MATCH_ANY_ACT_OR_SKIP = 0x1b,

	ASN1_OP_COND_FAIL = 0x1c,
	ASN1_OP_COMPLETE = 0x1d,
	ASN1_OP_ACT = 0x1e,
	ASN1_OP_MAYBE_ACT = 0x1f,

	/* End opcodes, bits: 1 set, 2 "of", 4 act. */
	ASN1_OP_END_SEQ = 0x20,
	ASN1_OP_END_SET = 0x21,
	ASN1_OP_END_SEQ_OF = 0x22,
	ASN1_OP_END_SET_OF = 0x23,
	ASN1_OP_END_SEQ_ACT = 0x24,
	ASN1_OP_END_SET_ACT = 0x25,
	ASN1_OP_END_SEQ_OF_ACT = 0x26,
	ASN1_OP_END_SET_OF_ACT = 0x27,
	ASN1_OP_RETURN = 0x28,

	ASN1_OP__NR
};
static_assert(ASN1_OP__NR == 41);

#define ASN1_OP_MATCH__SKIP		0x01
#define ASN1_OP_MATCH__ACT		0x02
#define ASN1_OP_MATCH__JUMP		0x04
#define ASN1_OP_MATCH__ANY		0x08
#define ASN1_OP_MATCH__COND		0x10
#define ASN1_OP__MATCHES_TAG		0x1b
#define ASN1_OP_END__SET		0x01
#define ASN1_OP_END__OF			0x02
#define ASN1_OP_END__ACT		0x04

/* Tag bits and the universal tags. */
#define ASN1_CONS_BIT	0x20
#define ASN1_LONG_TAG	0x1f
#define ASN1_EOC	0
#define ASN1_INT	2
#define ASN1_BTS	3
#define ASN1_OTS	4
#define ASN1_NULL	5
#define ASN1_OID	6
#define ASN1_SEQ	16
#define ASN1_SET	17
#define ASN1_INDEFINITE_LENGTH 0x80

KOVRA_BEGIN_DECLS
int asn1_ber_decoder(const struct asn1_decoder *decoder, void *context, const unsigned char *data,
		     size_t datalen);
KOVRA_END_DECLS

#endif
