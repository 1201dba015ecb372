// Bucket spin-lock arrays.
#include <vorna/bucket_locks.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/slab.h>

int __alloc_bucket_spinlocks(spinlock_t **locks, unsigned int *locks_mask, size_t max_size,
			     unsigned int cpu_mult, gfp_t gfp, const char *name, lock_class_key *key)
{
	// More than 64 processors would not make the table any less contended.
	constexpr unsigned int MAX_CPUS_COUNTED = 64;
	size_t size;

	if (cpu_mult) {
		unsigned int nr_pcpus = num_possible_cpus();
		if (nr_pcpus > MAX_CPUS_COUNTED)
			nr_pcpus = MAX_CPUS_COUNTED;
		size_t wanted = static_cast<size_t>(nr_pcpus) * cpu_mult;
		size = wanted < max_size ? wanted : max_size;
	} else {
		size = max_size;
	}

	// The array's byte count must fit 32 bits.
	if (size > 0xffffffffu / sizeof(spinlock_t))
		return -ENOMEM;
	auto *tlocks = static_cast<spinlock_t *>(kvmalloc(size * sizeof(spinlock_t), gfp));
	if (!tlocks)
		return -ENOMEM;
	// The name and key would only label the locks for lock validation.
	for (size_t i = 0; i < size; i++)
		spin_lock_init(&tlocks[i]);

	*locks = tlocks;
	*locks_mask = static_cast<unsigned int>(size - 1);
	return 0;
}

void free_bucket_spinlocks(spinlock_t *locks)
{
	kvfree(locks);
}
