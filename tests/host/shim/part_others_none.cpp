/* The table readers a reader test does not exercise: none of them knows
 * the disk. */
#include <kovra/partitions.h>

namespace kovra {

int efi_partition(struct parsed_partitions *state) { return 0; }
int sgi_partition(struct parsed_partitions *state) { return 0; }
int ldm_partition(struct parsed_partitions *state) { return 0; }
int osf_partition(struct parsed_partitions *state) { return 0; }
int sun_partition(struct parsed_partitions *state) { return 0; }
int mac_partition(struct parsed_partitions *state) { return 0; }
int ultrix_partition(struct parsed_partitions *state) { return 0; }
int karma_partition(struct parsed_partitions *state) { return 0; }

} // namespace kovra
