/*
 * Keeps, per thread, a pointer to the innermost scope's stop token, which the cancellation checks
 * read.
 */
#include "base/Cancellation.h"

namespace jm {
namespace {

thread_local const std::stop_token* currentToken = nullptr;

} // namespace

CurrentTask::Scope::Scope(std::stop_token token)
    : token_(std::move(token))
    , outer_(currentToken)
{
    currentToken = &token_;
}

CurrentTask::Scope::~Scope()
{
    // Scopes must end innermost first, on the thread that began them.
    currentToken = outer_;
}

bool CurrentTask::isInTask()
{
    return currentToken != nullptr;
}

bool CurrentTask::isCancelled()
{
    return currentToken && currentToken->stop_requested();
}

void CurrentTask::checkCancellation()
{
    if (isCancelled())
        throw CancellationError();
}

} // namespace jm
