// One request of an ...Async call of a session, from the call to its task's
// end: how to start it, its buffer, its number in the library and its task.
using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace Tavrix
{
    /// <summary>The fields are the session's, changed under its lock;
    /// Succeed and Fail end the task (once) and are called outside
    /// it.</summary>
    internal abstract class StartedRequest
    {
        /// <summary>Starts it: (session, buffer address, time limit) to the
        /// request number or a negative result.</summary>
        public delegate int Starter(int session, IntPtr buffer, int timeLimitMs);

        public readonly string Call;
        public readonly int TimeLimitMs;
        public readonly CancellationToken Cancellation;
        readonly Starter starter;
        protected readonly byte[] Buffer;
        GCHandle pin;

        /// <summary>The library's number once started; 0 before.</summary>
        public int Number;
        /// <summary>On the session's clock: when its time limit ends.</summary>
        public long DeadlineMs;
        /// <summary>The token fired: a request not yet started ends at once.</summary>
        public bool CancelRequested;
        /// <summary>Tavrix_Cancel returned 0: the buffer is released and the
        /// library's TAVRIX_CANCELLED completion is on its way.</summary>
        public bool CancelAccepted;
        protected StartedRequest(string call, int timeLimitMs, CancellationToken cancellation, byte[] buffer,
            Starter starter)
        {
            Call = call;
            TimeLimitMs = timeLimitMs;
            Cancellation = cancellation;
            Buffer = buffer;
            this.starter = starter;
        }

        /// <summary>Pins the buffer and starts the request; the buffer stays
        /// pinned while the library may touch it (until Release).</summary>
        public int Start(int session, int timeLimitMs)
        {
            if (Buffer != null && !pin.IsAllocated)
                pin = GCHandle.Alloc(Buffer, GCHandleType.Pinned);
            int result = starter(session, pin.IsAllocated ? pin.AddrOfPinnedObject() : IntPtr.Zero, timeLimitMs);
            if (result < 1)
                Release();
            return result;
        }

        /// <summary>The library is done with the buffer.</summary>
        public void Release()
        {
            if (pin.IsAllocated)
                pin.Free();
        }

        /// <summary>Ends the task with the library's result, 0 or more.</summary>
        public abstract void Succeed(int result);
        public abstract void Fail(Exception error);
        /// <summary>Runs `cancel` when the token fires (at once when it has).</summary>
        public abstract void Watch(Action cancel);
    }

    internal sealed class StartedRequest<T> : StartedRequest
    {
        readonly Func<byte[], int, T> valueOf;
        public readonly Completion<T> Completion = new Completion<T>();

        /// <summary>`valueOf`: the task's value from the buffer and the
        /// library's result (0 or more).</summary>
        public StartedRequest(string call, int timeLimitMs, CancellationToken cancellation, byte[] buffer,
            Starter starter, Func<byte[], int, T> valueOf)
            : base(call, timeLimitMs, cancellation, buffer, starter)
        {
            this.valueOf = valueOf;
        }

        public override void Succeed(int result)
        {
            Completion.Succeed(valueOf(Buffer, result));
        }

        public override void Fail(Exception error)
        {
            Completion.Fail(error);
        }

        public override void Watch(Action cancel)
        {
            Completion.Registration = Cancellation.Register(cancel);
        }
    }
}
