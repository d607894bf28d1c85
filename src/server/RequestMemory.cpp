/*
 * Keeps per thread the count a handler reports to; each Scope installs one and restores the outer
 * on leaving.
 */
#include "server/RequestMemory.h"

namespace qv::server {

namespace {
thread_local RequestMemory* currentMemory = nullptr;
}  // namespace

RequestMemory* RequestMemory::current() { return currentMemory; }

RequestMemory::Scope::Scope(RequestMemory* memory) : outer_(currentMemory) { currentMemory = memory; }

RequestMemory::Scope::~Scope() { currentMemory = outer_; }

}  // namespace qv::server
