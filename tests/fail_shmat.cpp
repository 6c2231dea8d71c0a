// Test-only preload library: every shmat fails as the kernel's does for a bad identifier,
// so the programs' "Shmat" path can be reached without breaking the system.
#include <cerrno>

#include <sys/shm.h>

extern "C" void *shmat(int, const void *, int) noexcept
{
	errno = EINVAL;
	return reinterpret_cast<void *>(-1);
}
