// A session's ReceiveAsync: waiting tasks, given pushed messages in turn as
// the library's callback announces them.
using System;
using System.Collections.Generic;
using System.Threading;
using System.Threading.Tasks;

namespace Tavrix
{
    public sealed partial class Session
    {
        // Under the gate: ReceiveAsync tasks waiting for a message, oldest
        // first, and the buffer messages are taken into.
        readonly LinkedList<Completion<SessionMessage>> receivers = new LinkedList<Completion<SessionMessage>>();
        readonly byte[] pushedBuffer = new byte[MaxData];

        /// <summary>The next pushed message, as soon as one is queued (the
        /// tasks of several calls get messages in the order the calls were
        /// made); fails with ClosedException when the session closes first.
        /// Cancelling ends the wait at once with OperationCanceledException;
        /// a message taken for this call before then is still returned,
        /// never lost.</summary>
        public Task<SessionMessage> ReceiveAsync(CancellationToken cancellation = default(CancellationToken))
        {
            var receiver = new Completion<SessionMessage>();
            Exception setUp = CallbackSet();
            if (setUp != null)
            {
                receiver.Fail(setUp);
                return receiver.Task;
            }
            bool cancelled = false;
            receiver.Registration = cancellation.Register(() =>
            {
                bool removed;
                lock (gate)
                {
                    cancelled = true;
                    removed = receivers.Remove(receiver);
                }
                if (removed)
                    Hand(new List<Action> { () => receiver.Fail(ReceiveCancelled(cancellation)) });
            });
            SessionMessage message = null;
            int result = SessionResult.NothingWaiting;
            lock (gate)
            {
                if (cancelled)
                    result = SessionResult.Cancelled;
                else if (handle == 0)
                    result = SessionResult.Closed;
                else if (receivers.Count == 0)
                    message = Take(handle, pushedBuffer, 0, out result);
                if (message == null && result == SessionResult.NothingWaiting)
                    receivers.AddLast(receiver);
            }
            if (message != null)
                receiver.Succeed(message);
            else if (result == SessionResult.Cancelled)
                receiver.Fail(ReceiveCancelled(cancellation));
            else if (result != SessionResult.NothingWaiting)
                receiver.Fail(Failure("Tavrix_Receive", result));
            return receiver.Task;
        }

        static OperationCanceledException ReceiveCancelled(CancellationToken cancellation)
        {
            return new OperationCanceledException("ReceiveAsync: cancelled", cancellation);
        }

        /// <summary>Under the lock: a message for each waiting receiver, while
        /// messages wait.</summary>
        void DeliverPushed(List<Action> endings)
        {
            for (int count = receivers.Count; count > 0 && handle != 0; count--)
            {
                int result;
                SessionMessage message = Take(handle, pushedBuffer, 0, out result);
                if (message == null)
                {
                    if (result == SessionResult.Closed)
                        ClosedElsewhere(endings);
                    return;
                }
                Completion<SessionMessage> receiver = receivers.First.Value;
                receivers.RemoveFirst();
                endings.Add(() => receiver.Succeed(message));
            }
        }

        /// <summary>Under the lock: every waiting receiver fails with
        /// ClosedException.</summary>
        void EndReceivers(List<Action> endings)
        {
            foreach (Completion<SessionMessage> receiver in receivers)
            {
                Completion<SessionMessage> each = receiver;
                endings.Add(() => each.Fail(Failure("Tavrix_Receive", SessionResult.Closed)));
            }
            receivers.Clear();
        }
    }
}
