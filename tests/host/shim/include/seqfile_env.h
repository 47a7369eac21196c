/* Host stand-ins for what sequential files use: user copies that stop at a
 * marked address and paths that name themselves. */
#ifndef SEQFILE_ENV_H
#define SEQFILE_ENV_H

namespace kovra {
/* Bytes at or beyond this address "fault" in copies to the user. */
extern const char *seqfile_user_hole;
}

#endif
