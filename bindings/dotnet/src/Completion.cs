// The end of one task of a session's ...Async call, given exactly once.
using System;
using System.Runtime.CompilerServices;
using System.Threading;
using System.Threading.Tasks;

namespace Tavrix
{
    /// <summary>Task, ended once by Succeed or Fail (later calls do nothing),
    /// which also let go of the cancellation token's Registration. Given an
    /// OperationCanceledException, Fail cancels the task with that very
    /// exception, which await then throws.</summary>
    internal sealed class Completion<T>
    {
        // A method builder rather than a TaskCompletionSource, whose cancel
        // would make await throw TaskCanceledException. A mutable struct:
        // kept in this field, never copied.
        AsyncTaskMethodBuilder<T> builder = AsyncTaskMethodBuilder<T>.Create();
        int ended;
        public readonly Task<T> Task;
        public CancellationTokenRegistration Registration;

        public Completion()
        {
            Task = builder.Task;
        }

        public void Succeed(T value)
        {
            if (Interlocked.Exchange(ref ended, 1) != 0)
                return;
            Registration.Dispose();
            builder.SetResult(value);
        }

        public void Fail(Exception error)
        {
            if (Interlocked.Exchange(ref ended, 1) != 0)
                return;
            Registration.Dispose();
            builder.SetException(error);
        }
    }
}
