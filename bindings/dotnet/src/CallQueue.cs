// The legacy clients' queues of ...Async calls.
using System;
using System.Threading;
using System.Threading.Tasks;

namespace Tavrix
{
    /// <summary>Runs the calls given to it one after another on the thread
    /// pool, in the order given, never on the caller's thread.</summary>
    sealed class CallQueue
    {
        readonly object gate = new object();
        Task tail = Task.FromResult(true);

        public Task<T> Run<T>(Func<T> call)
        {
            lock (gate)
            {
                Task<T> next = tail.ContinueWith(previous => call(), CancellationToken.None,
                    TaskContinuationOptions.DenyChildAttach, TaskScheduler.Default);
                tail = next;
                return next;
            }
        }
    }
}
