// What the two legacy clients share: their largest block, the not-connected
// error and the ...Async calls' queue and poll.
using System;
using System.Threading;
using System.Threading.Tasks;

namespace Tavrix
{
    /// <summary>The base of ThreadedClient and DirectClient.</summary>
    public abstract class Client
    {
        public const int MaxBlock = 7992;

        /// <summary>How often ReceiveAsync looks for a pushed message while none
        /// waits.</summary>
        public const int ReceivePollMilliseconds = 10;

        protected static NotConnectedException NotConnected(string call)
        {
            return new NotConnectedException(call + ": not connected: call Connect first (again after Close)");
        }

        /// <summary>The call on `queue`, or at once a task failed with
        /// NotConnectedException.</summary>
        internal static Task<T> Queued<T>(CallQueue queue, bool connected, string call, Func<T> body)
        {
            if (connected)
                return queue.Run(body);
            var failed = new TaskCompletionSource<T>();
            failed.SetException(NotConnected(call));
            return failed.Task;
        }

        /// <summary>Waits for a pushed message: `receive` on `queue` every
        /// ReceivePollMilliseconds until it gives one; fails with
        /// NotConnectedException once none waits and the client is not
        /// connected. Cancelled, the task is cancelled with an
        /// OperationCanceledException, as every cancel of the kit is.</summary>
        internal static async Task<PushedMessage> Polled(CallQueue queue, Func<PushedMessage> receive,
            Func<bool> connected, CancellationToken cancellation)
        {
            while (true)
            {
                PushedMessage message = await queue.Run(receive).ConfigureAwait(false);
                if (message != null)
                    return message;
                if (!connected())
                    throw NotConnected("ReceiveAsync");
                try
                {
                    await Task.Delay(ReceivePollMilliseconds, cancellation).ConfigureAwait(false);
                }
                catch (TaskCanceledException)
                {
                    // Task.Delay's own type, a subclass: hosts see the one
                    // type the sessions' cancels have.
                    throw new OperationCanceledException("ReceiveAsync: cancelled", cancellation);
                }
            }
        }
    }
}
