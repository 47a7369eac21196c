/* Controls of the host stand-ins of the tmpfs option parser. */
#ifndef TESTS_HOST_SHMEM_ENV_H
#define TESTS_HOST_SHMEM_ENV_H

#include <string>

struct shmem_env {
	bool thp;			/* has_transparent_hugepage() */
	std::string mpol_text;		/* the last text handed to mpol_parse_str */
	int mpol_parsed;		/* policies handed out */
	int mpol_put;			/* policies released */
};

extern struct shmem_env shmem_host;

namespace kovra {
extern std::string host_log;
}

/* An id that no namespace maps. */
#define SHMEM_HOST_UNMAPPED_ID 4242u

#endif
