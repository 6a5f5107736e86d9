/*
 * Gets the id of a process that has run and ended by forking a child that exits at once, reaping
 * it, and returning its pid.
 */
#include "tests/support/ended_process.h"

#include <sys/wait.h>
#include <unistd.h>

namespace korvalo::test {

std::int64_t ended_process_id() {
  const pid_t child = ::fork();
  // _exit keeps the child from running the parent's exit handlers or flushing its buffers a second
  // time.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

}  // namespace korvalo::test
