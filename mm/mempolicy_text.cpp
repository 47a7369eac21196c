/* The text form of a memory policy: "mode[=flag][:nodelist]", as tmpfs
 * takes it in "mpol=" and the per-process NUMA maps show it. */
#include <kovra/mempolicy.h>
#include <kovra/bug.h>
#include <kovra/ctype.h>
#include <kovra/err.h>
#include <kovra/mmzone.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

/* Indexed by mode; MPOL_LOCAL names the preferred mode's local form. */
static const char *const policy_modes[] = {
	[MPOL_DEFAULT] = "default",
	[MPOL_PREFERRED] = "prefer",
	[MPOL_BIND] = "bind",
	[MPOL_INTERLEAVE] = "interleave",
	[MPOL_LOCAL] = "local",
};

int mpol_parse_str(char *str, struct mempolicy **mpol)
{
	struct mempolicy *pol = nullptr;
	char *nodelist = strchr(str, ':');
	char *flags = strchr(str, '=');
	unsigned short mode_flags = 0;
	nodemask_t nodes = NODE_MASK_NONE;
	int mode, err = 1;

	if (nodelist) {
		*nodelist++ = '\0';
		if (nodelist_parse(nodelist, nodes))
			goto out;
		if (!nodes_subset(nodes, node_states[N_MEMORY]))
			goto out;
	}
	if (flags)
		*flags++ = '\0';

	for (mode = 0; mode <= MPOL_LOCAL; mode++)
		if (!strcmp(str, policy_modes[mode]))
			break;
	if (mode > MPOL_LOCAL)
		goto out;

	switch (mode) {
	case MPOL_PREFERRED:
		/* One node only: a list or a range would be silently cut. */
		if (nodelist) {
			char *rest = nodelist;

			while (isdigit(*rest))
				rest++;
			if (*rest)
				goto out;
		}
		break;
	case MPOL_INTERLEAVE:
		if (!nodelist)
			nodes = node_states[N_MEMORY];
		break;
	case MPOL_LOCAL:
		if (nodelist)
			goto out;
		mode = MPOL_PREFERRED;
		break;
	case MPOL_DEFAULT:
		if (!nodelist)
			err = 0;
		goto out;
	case MPOL_BIND:
		if (!nodelist)
			goto out;
		break;
	}

	if (flags) {
		if (!strcmp(flags, "static"))
			mode_flags |= MPOL_FL_STATIC;
		else if (!strcmp(flags, "relative"))
			mode_flags |= MPOL_FL_RELATIVE;
		else
			goto out;
	}

	pol = mpol_new((unsigned short)mode, mode_flags, &nodes);
	if (IS_ERR(pol)) {
		pol = nullptr;
		goto out;
	}
	/* Built here in full, not bound to the parsing task's nodes: the
	 * mount's files bind it when they are created. */
	if (mode != MPOL_PREFERRED)
		pol->v.nodes = nodes;
	else if (nodelist)
		pol->v.preferred_node = (short)first_node(nodes);
	else
		pol->flags |= MPOL_FL_LOCAL;
	pol->w.user_nodemask = nodes;
	err = 0;
out:
	if (nodelist)
		*--nodelist = ':';
	if (flags)
		*--flags = '=';
	if (!err)
		*mpol = pol;
	return err;
}

void mpol_to_str(char *buffer, int maxlen, struct mempolicy *pol)
{
	nodemask_t nodes = NODE_MASK_NONE;
	unsigned short mode = MPOL_DEFAULT, flags = 0;
	size_t size = maxlen > 0 ? (size_t)maxlen : 0;
	size_t len;

	if (!size)
		return;
	if (pol && pol != &default_policy && !(pol->flags & MPOL_FL_MOVE_TO_CPU_NODE)) {
		mode = pol->mode;
		flags = pol->flags;
	}
	switch (mode) {
	case MPOL_DEFAULT:
		break;
	case MPOL_PREFERRED:
		if (flags & MPOL_FL_LOCAL)
			mode = MPOL_LOCAL;
		else
			node_set(pol->v.preferred_node, nodes);
		break;
	case MPOL_BIND:
	case MPOL_INTERLEAVE:
		nodes = pol->v.nodes;
		break;
	default:
		WARN_ON_ONCE(1);
		scnprintf(buffer, size, "unknown");
		return;
	}

	len = (size_t)scnprintf(buffer, size, "%s", policy_modes[mode]);
	if (flags & MPOL_FL_USER_MASK)
		len += (size_t)scnprintf(buffer + len, size - len, "=%s",
					 (flags & MPOL_FL_STATIC) ? "static" : "relative");
	if (!nodes_empty(nodes))
		scnprintf(buffer + len, size - len, ":%*pbl", MAX_NUMNODES, nodes.bits);
}

KOVRA_END_DECLS
