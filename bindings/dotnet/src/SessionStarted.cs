// A session's ...Async requests: started in the library with Tavrix_Start*,
// held in .NET while the window is full, and cancelled by their token.
using System;
using System.Collections.Generic;
using System.Threading;
using System.Threading.Tasks;

namespace Tavrix
{
    public sealed partial class Session
    {
        // Guards every field below and in the completions' and receivers'
        // parts. Held only over calls that return at once (Tavrix_Start*,
        // Tavrix_Cancel, Tavrix_TakeCompleted, Tavrix_Receive without a
        // wait), never over Tavrix_Close or Tavrix_SetCallback, which wait
        // for a callback that may be waiting for it; tasks end outside it.
        readonly object gate = new object();
        // By request number: started and not yet taken.
        readonly Dictionary<int, StartedRequest> started = new Dictionary<int, StartedRequest>();
        // Waiting for a place in the window, oldest first.
        readonly LinkedList<StartedRequest> waiting = new LinkedList<StartedRequest>();
        // waiting.Count, read without the lock after each blocking call.
        volatile int waitingCount;

        static readonly System.Diagnostics.Stopwatch Clock = System.Diagnostics.Stopwatch.StartNew();

        /// <summary>Register as a started request: the task completes with
        /// the server's result, 1 or 2, or fails as Register throws.
        /// Cancelling `cancellation` cancels the request (the task then
        /// throws OperationCanceledException).</summary>
        public Task<int> RegisterAsync(int registration, int timeLimitMs = 0,
            CancellationToken cancellation = default(CancellationToken))
        {
            Arguments.Range("registration", registration, 0, 255);
            CheckLimit(timeLimitMs);
            return Begin(new StartedRequest<int>("Tavrix_StartRegister", timeLimitMs, cancellation, null,
                (session, unused, limit) => SessionNative.Tavrix_StartRegister(session, registration, limit),
                (unused, result) => result));
        }

        /// <summary>Read as a started request, into a buffer of the kit's
        /// own, pinned until the library is done with it.</summary>
        public Task<byte[]> ReadAsync(int area, uint address, int length, int timeLimitMs = 0,
            CancellationToken cancellation = default(CancellationToken))
        {
            Arguments.AreaAndLength(area, length, MaxBlock);
            CheckLimit(timeLimitMs);
            return Begin(new StartedRequest<byte[]>("Tavrix_StartRead", timeLimitMs, cancellation,
                new byte[Math.Max(length, 1)],
                (session, destination, limit) =>
                    SessionNative.Tavrix_StartRead(session, area, address, length, destination, limit),
                Arguments.Head));
        }

        /// <summary>Write as a started request. `data` is copied when the
        /// call is made.</summary>
        public Task<int> WriteAsync(int area, uint address, byte[] data, int timeLimitMs = 0,
            CancellationToken cancellation = default(CancellationToken))
        {
            Arguments.Range("area", area, 0, 255);
            Arguments.Block("data", data, MaxBlock);
            CheckLimit(timeLimitMs);
            int length = data.Length;
            byte[] copy = new byte[Math.Max(length, 1)];
            Array.Copy(data, copy, length);
            return Begin(new StartedRequest<int>("Tavrix_StartWrite", timeLimitMs, cancellation, copy,
                (session, source, limit) =>
                    SessionNative.Tavrix_StartWrite(session, area, address, length, source, limit),
                (unused, result) => result));
        }

        /// <summary>Send on the thread pool (it sends once, and waits at most
        /// briefly for room in the socket's buffer). `data` is copied when
        /// the call is made.</summary>
        public Task SendAsync(byte[] data)
        {
            Arguments.Block("data", data, MaxData);
            byte[] copy = (byte[])data.Clone();
            return Task.Factory.StartNew(() => Send(copy), CancellationToken.None,
                TaskCreationOptions.DenyChildAttach, TaskScheduler.Default);
        }

        Task<T> Begin<T>(StartedRequest<T> request)
        {
            Exception setUp = CallbackSet();
            if (setUp != null)
            {
                request.Fail(setUp);
                return request.Completion.Task;
            }
            // Watched before it is placed: a token that fires meanwhile marks
            // it, and the placing below sees the mark.
            request.Watch(() => Cancel(request));
            var endings = new List<Action>();
            lock (gate)
            {
                if (request.CancelRequested)
                    endings.Add(CancelledBeforeItsTurn(request));
                else if (handle == 0)
                    endings.Add(() => request.Fail(Failure(request.Call, SessionResult.Closed)));
                else
                {
                    long limit = request.TimeLimitMs != 0 ? request.TimeLimitMs : defaultLimitMs;
                    request.DeadlineMs = Clock.ElapsedMilliseconds + limit;
                    // Behind those already waiting, so that requests start in
                    // the order they were made.
                    if (waiting.Count > 0 || !TryStart(request, request.TimeLimitMs, endings))
                        HoldForPlace(request);
                }
            }
            // These end before the caller holds the task: no continuation
            // of it can run here.
            foreach (Action ending in endings)
                ending();
            return request.Completion.Task;
        }

        void HoldForPlace(StartedRequest request)
        {
            waiting.AddLast(request);
            waitingCount = waiting.Count;
            ArmTimer();
        }

        /// <summary>Under the lock: starts `request` with `timeLimitMs`.
        /// False when the window is full (it is still to start); true when it
        /// started, or when it ended with the library's refusal (in
        /// `endings`).</summary>
        bool TryStart(StartedRequest request, int timeLimitMs, List<Action> endings)
        {
            int result = request.Start(handle, timeLimitMs);
            if (result >= 1)
            {
                request.Number = result;
                started.Add(result, request);
                return true;
            }
            if (result == SessionResult.Busy)
                return false;
            endings.Add(() => request.Fail(Failure(request.Call, result, request.Cancellation)));
            if (result == SessionResult.Closed)
                ClosedElsewhere(endings);
            return true;
        }

        /// <summary>Under the lock: starts the waiting requests, oldest first,
        /// while the window has room; those whose time limit ended first fail
        /// with BusyException, as a blocking call would. The caller sets the
        /// timer again.</summary>
        void StartWaiting(List<Action> endings)
        {
            long now = Clock.ElapsedMilliseconds;
            for (LinkedListNode<StartedRequest> node = waiting.First, next; node != null; node = next)
            {
                next = node.Next;
                StartedRequest late = node.Value;
                if (late.DeadlineMs <= now)
                {
                    waiting.Remove(node);
                    endings.Add(() => late.Fail(Failure(late.Call, SessionResult.Busy)));
                }
            }
            while (waiting.First != null && handle != 0)
            {
                StartedRequest request = waiting.First.Value;
                waiting.RemoveFirst();
                long left = Math.Max(1, Math.Min(int.MaxValue, request.DeadlineMs - now));
                if (!TryStart(request, (int)left, endings))
                {
                    waiting.AddFirst(request);
                    break;
                }
            }
            waitingCount = waiting.Count;
        }

        /// <summary>The token of `request` fired.</summary>
        void Cancel(StartedRequest request)
        {
            var endings = new List<Action>();
            lock (gate)
            {
                request.CancelRequested = true;
                StartedRequest found;
                if (request.Number != 0 && !request.CancelAccepted && handle != 0
                    && started.TryGetValue(request.Number, out found) && found == request)
                {
                    // 0: its TAVRIX_CANCELLED completion follows at once and
                    // ends the task; TAVRIX_NOTHING_WAITING: it has completed,
                    // and its own completion ends it.
                    if (SessionNative.Tavrix_Cancel(handle, request.Number) == 0)
                    {
                        request.CancelAccepted = true;
                        request.Release();
                    }
                }
                else if (waiting.Remove(request))
                {
                    waitingCount = waiting.Count;
                    ArmTimer();
                    endings.Add(CancelledBeforeItsTurn(request));
                }
            }
            Hand(endings);
        }

        static Action CancelledBeforeItsTurn(StartedRequest request)
        {
            return () => request.Fail(new OperationCanceledException(
                request.Call + ": cancelled before its turn, nothing sent", request.Cancellation));
        }

        /// <summary>After a blocking call, which held a place in the window:
        /// a request waiting for one may start now.</summary>
        void PlaceFreed()
        {
            if (waitingCount == 0)
                return;
            var endings = new List<Action>();
            lock (gate)
            {
                StartWaiting(endings);
                ArmTimer();
            }
            Hand(endings);
        }
    }
}
