// The end of the process (or of its application domain) for the session
// build: the log set off, then the sessions still open closed.
using System;
using System.Collections.Generic;

namespace Tavrix
{
    public sealed partial class Session
    {
        // The handles of the sessions open here.
        static readonly HashSet<int> openHandles = new HashSet<int>();
        static bool exitHooked;
        // Set once the process's log was first given a level.
        static volatile bool logGiven;

        static void Opened(int session)
        {
            lock (openHandles)
                openHandles.Add(session);
            HookExit();
        }

        static void Forget(int session)
        {
            lock (openHandles)
                openHandles.Remove(session);
        }

        /// <summary>Once: AtExit runs as the process or its domain ends.</summary>
        static void HookExit()
        {
            lock (openHandles)
            {
                if (exitHooked)
                    return;
                AppDomain.CurrentDomain.ProcessExit += AtExit;
                AppDomain.CurrentDomain.DomainUnload += AtExit;
                exitHooked = true;
            }
        }

        /// <summary>First the log off, so that no line comes into a runtime
        /// that shuts down (closing brings lines too). Then every session
        /// still open is closed in the library, which ends its threads with
        /// the last: Mono, ending, waits for each thread that ran its code,
        /// and the callback thread, once it has run a callback or a log
        /// line, would never end otherwise. Nothing is handed to the thread
        /// pool here; tasks still pending stay so.</summary>
        static void AtExit(object sender, EventArgs e)
        {
            if (logGiven)
                ProcessLog.Quiet();
            int[] open;
            lock (openHandles)
            {
                open = new int[openHandles.Count];
                openHandles.CopyTo(open);
                openHandles.Clear();
            }
            foreach (int session in open)
            {
                try
                {
                    SessionNative.Tavrix_Close(session);
                }
                catch (Exception)
                {
                    // Nothing more can be done at the exit.
                }
            }
        }
    }
}
