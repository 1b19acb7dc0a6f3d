/*
 * Keeps the process-wide list of enrolled reset functions, each under a fresh id. Enrolling and
 * withdrawing lock one mutex, and ResetProcessWideObjects copies the list under that lock and then
 * runs the resets outside it, newest first.
 */
#include "platform/process_wide.h"

#include <utility>
#include <vector>

namespace platform {
namespace {

struct Enrolment {
    int id;
    std::function<void()> reset;
};

struct Enrolments {
    std::mutex mutex;
    std::vector<Enrolment> list;
    int nextId = 1;
};

Enrolments& TheEnrolments() {
    // A function-local static, so the list exists before any namespace-scope enrolment in another
    // unit uses it.
    static Enrolments enrolments;
    return enrolments;
}

} // namespace

namespace detail {

int EnrollProcessWide(std::function<void()> reset) {
    Enrolments& e = TheEnrolments();
    std::lock_guard<std::mutex> lock(e.mutex);
    const int id = e.nextId++;
    e.list.push_back({id, std::move(reset)});
    return id;
}

void WithdrawProcessWide(int id) {
    Enrolments& e = TheEnrolments();
    std::lock_guard<std::mutex> lock(e.mutex);
    std::erase_if(e.list, [id](const Enrolment& x) { return x.id == id; });
}

} // namespace detail

void ResetProcessWideObjects() {
    std::vector<Enrolment> list;
    {
        Enrolments& e = TheEnrolments();
        std::lock_guard<std::mutex> lock(e.mutex);
        // Working on a copy lets a reset enroll or withdraw a slot without blocking on this same
        // non-recursive mutex.
        list = e.list;
    }
    // Newest first: an object made later may lean on one made before it.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        it->reset();
}

} // namespace platform
