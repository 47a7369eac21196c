/*
 * Static keys and jump labels.
 *
 * A static key is a rarely changed boolean whose test sites are each one
 * 5-byte instruction, a NOP or a jump, rewritten when the key changes:
 * reading the key costs nothing.  Keys count their enables; the sites of
 * every key sit together in the sorted site table, and a key points at its
 * first one.
 *
 *	DEFINE_STATIC_KEY_FALSE(key);
 *	if (static_branch_unlikely(&key))	// NOP until enabled
 *		...
 *	static_branch_enable(&key);
 *
 * static_branch_likely() lays the code out for the true case,
 * static_branch_unlikely() for the false case; either works with keys of
 * either initial value.
 */
#ifndef KOVRA_JUMP_LABEL_H
#define KOVRA_JUMP_LABEL_H

#include <kovra/types.h>
#include <kovra/compiler.h>
#include <asm/jump_label.h>

struct module;
struct static_key_mod;

struct static_key {
	/* Enables; -1 while the first enable patches the sites. */
	atomic_t enabled;
	/* The key's first site, with the key's type in bit 0. */
	unsigned long entries;
	/* The key's sites in other modules. */
	struct static_key_mod *next;
};

struct static_key_true {
	struct static_key key;
};

struct static_key_false {
	struct static_key key;
};

struct jump_entry {
	u64 code;	/* the site; 0 once its code is freed */
	u64 target;	/* where the jump form goes */
	u64 key;	/* the key, with the site's branch sense in bit 0 */
};
static_assert(sizeof(struct jump_entry) == 24);
static_assert(offsetof(struct jump_entry, target) == 8);
static_assert(offsetof(struct jump_entry, key) == 16);

/* The sites of one key in a module that does not own the key. */
struct static_key_mod {
	struct static_key_mod *next;
	struct jump_entry *entries;
	struct module *mod;
};

enum jump_label_type {
	JUMP_LABEL_NOP = 0,
	JUMP_LABEL_JMP = 1,
};

/* A key's type: its value as built. */
#define JUMP_TYPE_FALSE		0UL
#define JUMP_TYPE_TRUE		1UL
#define JUMP_TYPE_MASK		1UL

#define STATIC_KEY_INIT_TRUE	{ { 1 }, JUMP_TYPE_TRUE, nullptr }
#define STATIC_KEY_INIT_FALSE	{ { 0 }, JUMP_TYPE_FALSE, nullptr }
#define STATIC_KEY_INIT		STATIC_KEY_INIT_FALSE
#define STATIC_KEY_TRUE_INIT	{ STATIC_KEY_INIT_TRUE }
#define STATIC_KEY_FALSE_INIT	{ STATIC_KEY_INIT_FALSE }

#define DEFINE_STATIC_KEY_TRUE(name)	struct static_key_true name = STATIC_KEY_TRUE_INIT
#define DEFINE_STATIC_KEY_FALSE(name)	struct static_key_false name = STATIC_KEY_FALSE_INIT
#define DECLARE_STATIC_KEY_TRUE(name)	extern struct static_key_true name
#define DECLARE_STATIC_KEY_FALSE(name)	extern struct static_key_false name

KOVRA_BEGIN_DECLS
/* Set once the image's site table has been sorted and set up. */
extern bool static_key_initialized;
extern struct jump_entry __start___jump_table[], __stop___jump_table[];

void jump_label_init(void);
void jump_label_lock(void);
void jump_label_unlock(void);
int jump_label_text_reserved(void *start, void *end);
void static_key_slow_inc(struct static_key *key);
void static_key_slow_dec(struct static_key *key);
void static_key_enable(struct static_key *key);
void static_key_disable(struct static_key *key);
void jump_label_apply_nops(struct module *mod);
int jump_label_init_module(void);

/* The architecture's rewriting of one site. */
void arch_jump_label_transform(struct jump_entry *entry, enum jump_label_type type);
void arch_jump_label_transform_static(struct jump_entry *entry, enum jump_label_type type);
KOVRA_END_DECLS

static inline struct static_key *jump_entry_key(const struct jump_entry *entry)
{
	return (struct static_key *)(unsigned long)(entry->key & ~1UL);
}

static inline bool jump_entry_is_branch(const struct jump_entry *entry)
{
	return entry->key & 1;
}

static inline unsigned long static_key_type(const struct static_key *key)
{
	return key->entries & JUMP_TYPE_MASK;
}

static inline struct jump_entry *static_key_entries(const struct static_key *key)
{
	return (struct jump_entry *)(key->entries & ~JUMP_TYPE_MASK);
}

/* The number of enables; the -1 of a first enable in progress reads as 1. */
static inline int static_key_count(struct static_key *key)
{
	int n = key->enabled.read_relaxed();
	return n == -1 ? 1 : n;
}

static inline bool static_key_enabled(struct static_key *key) { return static_key_count(key) > 0; }
static inline bool static_key_enabled(struct static_key_true *key) { return static_key_count(&key->key) > 0; }
static inline bool static_key_enabled(struct static_key_false *key) { return static_key_count(&key->key) > 0; }

/*
 * The branch tests.  A site built as a NOP falls through to the code laid
 * out first; its jump form goes to the other case.  A site is built as a
 * jump when the key's initial value is the unlikely case of the test.
 */
static __always_inline bool __static_branch_likely(struct static_key_true *x)
{
	return !arch_static_branch(&x->key, true);
}
static __always_inline bool __static_branch_likely(struct static_key_false *x)
{
	return !arch_static_branch_jump(&x->key, true);
}
static __always_inline bool __static_branch_unlikely(struct static_key_true *x)
{
	return arch_static_branch_jump(&x->key, false);
}
static __always_inline bool __static_branch_unlikely(struct static_key_false *x)
{
	return arch_static_branch(&x->key, false);
}

#define static_branch_likely(x)		likely(__static_branch_likely(x))
#define static_branch_unlikely(x)	unlikely(__static_branch_unlikely(x))

/* Plain keys: static_key_false() for a key built false, laid out for
 * false; static_key_true() for a key built true, laid out for true. */
static __always_inline bool static_key_false(struct static_key *key)
{
	return arch_static_branch(key, false);
}
static __always_inline bool static_key_true(struct static_key *key)
{
	return !arch_static_branch(key, true);
}

#define static_branch_inc(x)		static_key_slow_inc(&(x)->key)
#define static_branch_dec(x)		static_key_slow_dec(&(x)->key)
#define static_branch_enable(x)		static_key_enable(&(x)->key)
#define static_branch_disable(x)	static_key_disable(&(x)->key)

#endif
