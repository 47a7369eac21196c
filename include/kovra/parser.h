/* Matching of option strings (mount options and the like) against a table
 * of patterns, with up to three captured arguments per pattern. */
#ifndef KOVRA_PARSER_H
#define KOVRA_PARSER_H

#include <kovra/types.h>

/* A piece of the string being parsed: [from, to), neither copied nor
 * terminated. */
typedef struct {
	char *from;
	char *to;
} substring_t;

enum { MAX_OPT_ARGS = 3 };

/* One table entry; a table ends with an entry whose pattern is null, and
 * that entry's token is the result when nothing matched. */
struct match_token {
	int token;
	const char *pattern;
};

typedef struct match_token match_table_t[];

KOVRA_BEGIN_DECLS
int match_token(char *s, const match_table_t table, substring_t args[]);
__must_check int match_int(substring_t *s, int *result);
__must_check int match_octal(substring_t *s, int *result);
__must_check int match_hex(substring_t *s, int *result);
bool match_wildcard(const char *pattern, const char *str);
size_t match_strlcpy(char *dest, const substring_t *src, size_t size);
char *match_strdup(const substring_t *s);
KOVRA_END_DECLS

#endif
