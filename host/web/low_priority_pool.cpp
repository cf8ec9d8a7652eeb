#include "low_priority_pool.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace smd::web {

namespace {

// Linux keeps a niceness per thread: setpriority on the thread's own id
// lowers this thread only. Once per thread; a refusal leaves it as it was.
void LowerThisThreadOnce() {
  thread_local bool lowered = false;
  if (lowered) return;
  lowered = true;
  const id_t thread = static_cast<id_t>(syscall(SYS_gettid));
  const int now = getpriority(PRIO_PROCESS, thread);
  (void)setpriority(PRIO_PROCESS, thread, now + kServingNiceness);
}

}  // namespace

void LowPriorityPool::enqueue(std::function<void()> task) {
  pool_.enqueue([task = std::move(task)] {
    LowerThisThreadOnce();
    task();
  });
}

}  // namespace smd::web
