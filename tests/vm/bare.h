/* The reporting layer of the freestanding VM test programs: failure lines
 * on the console and their count, which is the program's exit status.
 * The includer defines BARE_PROG (its name) and bare_write(text, length)
 * (a write to standard output through its own system-call layer) first. */
#ifndef KOVRA_VM_BARE_H
#define KOVRA_VM_BARE_H

static unsigned long slen(const char *s)
{
	unsigned long n = 0;

	while (s[n])
		n++;
	return n;
}

static int failures;

static void say(const char *s)
{
	bare_write(s, slen(s));
}

static void put_num(long v)
{
	char buf[24];
	int i = 23;
	int neg = v < 0;
	unsigned long u = neg ? (unsigned long)-v : (unsigned long)v;

	buf[i] = 0;
	do {
		buf[--i] = (char)('0' + u % 10);
		u /= 10;
	} while (u);
	if (neg)
		buf[--i] = '-';
	say(buf + i);
}

static void check(int ok, const char *what, long value)
{
	if (ok)
		return;
	failures++;
	say("  # " BARE_PROG ": ");
	say(what);
	say(": ");
	put_num(value);
	say("\n");
}

#endif
