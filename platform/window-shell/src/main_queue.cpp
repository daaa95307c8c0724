/*
 * Passes jobs from any thread to the GLib main loop: the first post schedules one idle source,
 * which empties the queue in order, and closing hands the jobs left over `false`.
 */
#include "core.h"

namespace wshell {

bool MainQueue::post(Job job) {
  std::lock_guard hold(mutex_);
  if (closed_) return false;
  jobs_.push_back(std::move(job));
  if (!scheduled_) {
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
  }
  return true;
}

gboolean MainQueue::drain(gpointer self) {
  auto* q = static_cast<MainQueue*>(self);
  for (;;) {
    Job job;
    {
      std::lock_guard hold(q->mutex_);
      if (q->jobs_.empty()) {
        q->scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      job = std::move(q->jobs_.front());
      q->jobs_.pop_front();
    }
    // Run outside the lock, so that a job may post another, which this loop then takes too.
    job(true);
  }
}

void MainQueue::close() {
  std::deque<Job> left;
  {
    std::lock_guard hold(mutex_);
    closed_ = true;
    left.swap(jobs_);
  }
  for (auto& job : left) job(false);
}

}  // namespace wshell
