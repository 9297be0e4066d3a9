// A session's completions: the library's callback takes them and hands each
// task's end to the thread pool, and the close ends whatever is left.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;

namespace Tavrix
{
    public sealed partial class Session
    {
        // Guards the callback's setting; never taken under the gate.
        readonly object callbackSetting = new object();
        volatile bool callbackSet;
        // The callback's delegate, kept from the collector while the library
        // may call it: until the session closes.
        GCHandle callbackPin;

        // Where completions are taken into, under the gate.
        readonly int[] takenNumbers = new int[MaxWindow];
        readonly int[] takenResults = new int[MaxWindow];

        // Fires at the earliest time limit of a waiting request, or soon when
        // no started request of the kit's would free a place (a blocking
        // call of another thread holds it). Made with the callback, disposed
        // with the session; never set or disposed on the library's callback
        // thread, where Mono's timers hang the process at its exit, and
        // disposed by Close on the closing thread, not on the pool: a pool
        // item still running as the process ends makes Mono abort.
        Timer timer;
        const int RetryMs = 10;

        /// <summary>Sets the session's callback once, before its first
        /// started request or ReceiveAsync; null, or the error.</summary>
        Exception CallbackSet()
        {
            if (callbackSet)
                return null;
            lock (callbackSetting)
            {
                if (callbackSet)
                    return null;
                int session = handle;
                if (session == 0)
                    return Failure("Tavrix_SetCallback", SessionResult.Closed);
                // Threads the callback's work needs start here, on a host's
                // thread (see Handover), and the callback is compiled here.
                Handover.Start();
                RuntimeSignals.Prepare();
                lock (gate)
                    timer = new Timer(state => PlaceFreed(), null, Timeout.Infinite, Timeout.Infinite);
                SessionNative.TavrixCallback callback = OnEvents;
                // Run once here, with no events, so that its code is compiled
                // before the callback thread first enters it.
                OnEvents(session, 0, IntPtr.Zero);
                GCHandle pin = GCHandle.Alloc(callback);
                // No callback of this session runs before this one is set,
                // so none can be waiting for the gate while this waits.
                int result = SessionNative.Tavrix_SetCallback(session,
                    Marshal.GetFunctionPointerForDelegate(callback), IntPtr.Zero);
                if (result < 0)
                {
                    pin.Free();
                    return Failure("Tavrix_SetCallback", result);
                }
                callbackPin = pin;
                callbackSet = true;
                return null;
            }
        }

        /// <summary>Once the library calls back no more.</summary>
        void ForgetCallback()
        {
            lock (callbackSetting)
                if (callbackPin.IsAllocated)
                    callbackPin.Free();
        }

        /// <summary>On the library's callback thread: takes what the events
        /// announce, and ends tasks on the thread pool only, so that no host
        /// code runs here.</summary>
        void OnEvents(int session, int events, IntPtr context)
        {
            RuntimeSignals.LetThrough(events != 0);
            try
            {
                var endings = new List<Action>();
                lock (gate)
                {
                    if ((events & SessionNative.EventCompleted) != 0)
                        TakeCompletions(endings);
                    if ((events & SessionNative.EventPushed) != 0)
                        DeliverPushed(endings);
                }
                Handover.Post(endings);
            }
            catch (Exception)
            {
                // An exception must not unwind into the library's thread,
                // which would end the process.
            }
        }

        /// <summary>Under the lock: takes every completion waiting, then
        /// starts what waits for the places they freed.</summary>
        void TakeCompletions(List<Action> endings)
        {
            // Each round takes up to the largest window: a second round
            // takes what completed during the first, a later event the rest.
            for (int round = 0; round < 2 && handle != 0; round++)
            {
                int taken = SessionNative.Tavrix_TakeCompleted(handle, takenNumbers, takenResults, MaxWindow, 0);
                if (taken == SessionResult.Closed)
                    ClosedElsewhere(endings);
                for (int i = 0; i < taken; i++)
                {
                    StartedRequest request;
                    if (!started.TryGetValue(takenNumbers[i], out request))
                        continue;
                    started.Remove(takenNumbers[i]);
                    request.Release();
                    endings.Add(Ending(request, takenResults[i]));
                }
                if (taken < MaxWindow)
                    break;
            }
            StartWaiting(endings);
            if (waiting.Count > 0)
                endings.Add(() => { lock (gate) ArmTimer(); });
        }

        static Action Ending(StartedRequest request, int result)
        {
            if (result >= 0)
                return () => request.Succeed(result);
            return () => request.Fail(Failure(request.Call, result, request.Cancellation));
        }

        /// <summary>Under the lock, once the library hands over nothing more
        /// and touches no buffer: every task not yet done fails with
        /// ClosedException (a request whose cancel the library accepted with
        /// OperationCanceledException).</summary>
        void EndEverything(List<Action> endings)
        {
            foreach (StartedRequest request in started.Values)
            {
                StartedRequest each = request;
                each.Release();
                int result = each.CancelAccepted ? SessionResult.Cancelled : SessionResult.Closed;
                endings.Add(() => each.Fail(Failure(each.Call, result, each.Cancellation)));
            }
            started.Clear();
            foreach (StartedRequest request in waiting)
            {
                StartedRequest each = request;
                endings.Add(() => each.Fail(Failure(each.Call, SessionResult.Closed)));
            }
            waiting.Clear();
            waitingCount = 0;
            EndReceivers(endings);
        }

        /// <summary>Under the lock: the timer, no longer the session's
        /// (null when it had none), for the caller to dispose.</summary>
        Timer TakeTimer()
        {
            Timer stopped = timer;
            timer = null;
            return stopped;
        }

        /// <summary>Under the lock: a call found the handle closed, and not
        /// by Close (which ends everything itself once the library has let
        /// go): closed through the handle itself.</summary>
        void ClosedElsewhere(List<Action> endings)
        {
            int closed = Interlocked.Exchange(ref handle, 0);
            if (closed == 0)
                return;
            Forget(closed);
            EndEverything(endings);
            Timer stopped = TakeTimer();
            if (stopped != null)
                endings.Add(() => stopped.Dispose());
            endings.Add(ForgetCallback);
        }

        /// <summary>Under the lock: the timer set for the earliest time limit
        /// of a waiting request, or stopped when none waits.</summary>
        void ArmTimer()
        {
            if (waiting.Count == 0)
            {
                if (timer != null)
                    timer.Change(Timeout.Infinite, Timeout.Infinite);
                return;
            }
            long earliest = long.MaxValue;
            foreach (StartedRequest request in waiting)
                earliest = Math.Min(earliest, request.DeadlineMs);
            long due = Math.Max(0, earliest - Clock.ElapsedMilliseconds);
            if (started.Count == 0)
                due = Math.Min(due, RetryMs);
            if (timer != null)
                timer.Change(Math.Min(due, int.MaxValue), Timeout.Infinite);
        }

        /// <summary>Ends the tasks on the thread pool, outside the lock and
        /// not on the library's callback thread.</summary>
        static void Hand(List<Action> endings)
        {
            Handover.ToPool(endings);
        }

        /// <summary>Requests under way or waiting, and receivers waiting:
        /// what a close still has to end.</summary>
        internal int Outstanding
        {
            get
            {
                lock (gate)
                    return started.Count + waiting.Count + receivers.Count;
            }
        }
    }
}
