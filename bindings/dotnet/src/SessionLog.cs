// The session library's log for the process (Tavrix_SetLog with session 0)
// as .NET's tracing: the "Tavrix" TraceSource and the Session.Log event.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;

namespace Tavrix
{
    /// <summary>A line of the session library's log: the session it is
    /// about (its Handle), its level (Warning, Information or Verbose), what
    /// it tells of ("opened", "closed", "link", "resent", "refused",
    /// "dropped") and its text, which starts with "session" and the
    /// handle.</summary>
    public sealed class SessionLogEventArgs : EventArgs
    {
        public SessionLogEventArgs(int session, TraceEventType level, string logEvent, string text)
        {
            Session = session;
            Level = level;
            Event = logEvent;
            Text = text;
        }

        public int Session { get; private set; }
        public TraceEventType Level { get; private set; }
        public string Event { get; private set; }
        public string Text { get; private set; }

        public override string ToString()
        {
            return Text;
        }
    }

    public sealed partial class Session
    {
        /// <summary>The "Tavrix" trace source, which the library's lines
        /// are traced to, each with its TAVRIX_LOG_ event (1 opened to 6
        /// dropped) as its id. Its switch, Off unless the program's .config
        /// names another (switchValue of source "Tavrix"), chooses the lines
        /// the library formats: Verbose (or All) every line, Information all
        /// but resends and refused datagrams, Warning the server not
        /// answering, anything else none. Call RouteLog after changing the
        /// switch or the listeners.</summary>
        public static TraceSource LogSource
        {
            get { return ProcessLog.Source; }
        }

        /// <summary>Each line the trace source's switch lets through, also
        /// raised as an event with null for its sender. Handlers run one
        /// after another on a thread of the kit's own, never on the
        /// library's, in the order the library wrote the lines; what a
        /// handler throws is dropped there. A line arrives while the source
        /// has a listener or the event a handler.</summary>
        public static event EventHandler<SessionLogEventArgs> Log
        {
            add { ProcessLog.Handle(value, true); }
            remove { ProcessLog.Handle(value, false); }
        }

        /// <summary>Looks at LogSource's switch and listeners, and the Log
        /// event's handlers, and gives the library the level they want; a
        /// session that opens does so too. Returns the library's level: 0
        /// off, 1 warning, 2 info, 3 debug (SessionNative.Log...). Once the
        /// process ends, 0 and the log stays off.</summary>
        public static int RouteLog()
        {
            return ProcessLog.Follow(false);
        }

        /// <summary>Sets LogSource's switch to `level` (SourceLevels.Verbose,
        /// say), then RouteLog().</summary>
        public static int RouteLog(SourceLevels level)
        {
            ProcessLog.Source.Switch.Level = level;
            return ProcessLog.Follow(false);
        }

        /// <summary>The level the library was last given, for the tests.</summary>
        internal static int LogLevelGiven
        {
            get { return ProcessLog.Given; }
        }

        /// <summary>Lines the library handed over so far, for the tests.</summary>
        internal static long LogLinesTaken
        {
            get { return Interlocked.Read(ref ProcessLog.Taken); }
        }

        /// <summary>The process's log. The callback is one delegate, kept
        /// in a static field for the life of the process (the library holds
        /// its address). On the library's callback thread it only copies the
        /// line into a queue; a thread of the kit's own, started from a
        /// host's thread before the log is first set, raises it. Tavrix_SetLog
        /// waits for a line being handed over, which never waits for
        /// anything here, so a handler may call RouteLog. At the process's
        /// exit (and the unload of its application domain) the log is set
        /// off: no line comes into a runtime that is shutting down.</summary>
        static class ProcessLog
        {
            public static readonly TraceSource Source = new TraceSource("Tavrix", SourceLevels.Off);

            // Held while the level is chosen and given.
            static readonly object setting = new object();
            static int given;     // what the library was last asked for
            static bool quieted;  // the process ends
            static EventHandler<SessionLogEventArgs> handlers;
            static readonly SessionNative.TavrixLogCallback callback = OnLine;
            static IntPtr callbackPointer;

            // The lines on their way to the kit's thread, at most
            // MostWaiting; those beyond are counted and told with the next.
            static readonly object lineGate = new object();
            static readonly Queue<Line> lines = new Queue<Line>();
            static long leftOut;
            static bool stopping;
            static Thread deliverer;
            const int MostWaiting = 4096;
            public static long Taken;

            public static int Given
            {
                get { lock (setting) return given; }
            }

            sealed class Line
            {
                public int Session, Level, Event;
                public string Text;
                public long LeftOut;
            }

            public static void Handle(EventHandler<SessionLogEventArgs> handler, bool adding)
            {
                lock (setting)
                    handlers = adding ? handlers + handler : handlers - handler;
                Follow(true);
            }

            /// <summary>The level the listeners and handlers want now.</summary>
            static int Wanted()
            {
                if (quieted || (handlers == null && Source.Listeners.Count == 0))
                    return SessionNative.LogOff;
                SourceSwitch levels = Source.Switch;
                if (levels.ShouldTrace(TraceEventType.Verbose))
                    return SessionNative.LogDebug;
                if (levels.ShouldTrace(TraceEventType.Information))
                    return SessionNative.LogInfo;
                if (levels.ShouldTrace(TraceEventType.Warning))
                    return SessionNative.LogWarning;
                return SessionNative.LogOff;
            }

            /// <summary>Gives the library the level wanted, where it has
            /// another. `quiet` (a session opening, a handler added): a
            /// library that cannot be given it now is left as it is, and
            /// asked again the next time.</summary>
            public static int Follow(bool quiet)
            {
                lock (setting)
                {
                    int level = Wanted();
                    if (level == given)
                        return level;
                    try
                    {
                        Library.Require("session");
                        Give(level);
                    }
                    catch (DllNotFoundException e)
                    {
                        if (!quiet)
                            throw Library.NotFound("session", "Tavrix_SetLog", e);
                    }
                    catch (Exception)
                    {
                        if (!quiet)
                            throw;
                    }
                    return level;
                }
            }

            /// <summary>Under `setting`. Not inlined into Follow, which maps
            /// the library first (see Session.Open).</summary>
            [MethodImpl(MethodImplOptions.NoInlining)]
            static void Give(int level)
            {
                if (level != SessionNative.LogOff)
                    Prepare();
                int result = SessionNative.Tavrix_SetLog(0, level,
                    level != SessionNative.LogOff ? callbackPointer : IntPtr.Zero, IntPtr.Zero);
                if (result < 0)
                    throw Failure("Tavrix_SetLog", result);
                given = level;
            }

            /// <summary>Once, on a host's thread, before the library is
            /// given the callback: the kit's thread started, the callback
            /// compiled, the exit hooked.</summary>
            static void Prepare()
            {
                if (callbackPointer != IntPtr.Zero)
                    return;
                RuntimeSignals.Prepare();
                deliverer = new Thread(Deliver) { IsBackground = true, Name = "tavrix log" };
                deliverer.Start();
                OnLine(0, SessionNative.LogOff, 0, IntPtr.Zero, IntPtr.Zero);
                logGiven = true;
                HookExit();
                callbackPointer = Marshal.GetFunctionPointerForDelegate(callback);
            }

            /// <summary>On the library's callback thread: the line copied
            /// into the queue, nothing more; no exception leaves it. Level 0
            /// (never the library's): run on a host's thread to be
            /// compiled.</summary>
            static void OnLine(int session, int level, int logEvent, IntPtr text, IntPtr context)
            {
                RuntimeSignals.LetThrough(level != SessionNative.LogOff);
                try
                {
                    if (level == SessionNative.LogOff)
                        return;
                    var line = new Line
                    {
                        Session = session,
                        Level = level,
                        Event = logEvent,
                        Text = text == IntPtr.Zero ? "" : Marshal.PtrToStringAnsi(text),
                    };
                    Interlocked.Increment(ref Taken);
                    lock (lineGate)
                    {
                        if (stopping)
                            return;
                        if (lines.Count >= MostWaiting)
                        {
                            leftOut++;
                            return;
                        }
                        line.LeftOut = leftOut;
                        leftOut = 0;
                        lines.Enqueue(line);
                        Monitor.Pulse(lineGate);
                    }
                }
                catch (Exception)
                {
                    // Nothing may unwind into the library's thread, which
                    // would end the process.
                }
            }

            /// <summary>The kit's thread: raises each line. It runs as long
            /// as the process, a background thread that never holds it up;
            /// it does not end at the exit either, where Mono, stopping its
            /// threads, waits for good for one that ends meanwhile.</summary>
            static void Deliver()
            {
                while (true)
                    Raise(Next());
            }

            static Line Next()
            {
                lock (lineGate)
                {
                    while (lines.Count == 0)
                        Monitor.Wait(lineGate);
                    return lines.Dequeue();
                }
            }

            static readonly string[] EventNames = { null, "opened", "closed", "link", "resent", "refused", "dropped" };

            /// <summary>A level this kit does not know comes as the most
            /// detailed.</summary>
            static TraceEventType TypeOf(int level)
            {
                switch (level)
                {
                    case SessionNative.LogWarning: return TraceEventType.Warning;
                    case SessionNative.LogInfo: return TraceEventType.Information;
                    default: return TraceEventType.Verbose;
                }
            }

            static void Raise(Line line)
            {
                TraceEventType type = TypeOf(line.Level);
                string text = line.LeftOut > 0 ? line.Text + " (" + line.LeftOut + " lines left out before)" : line.Text;
                try
                {
                    if (!Source.Switch.ShouldTrace(type))
                        return;
                    // Compiled in: Tavrix.cs defines TRACE itself.
                    Source.TraceEvent(type, line.Event, text);
                }
                catch (Exception)
                {
                    // A listener's own failure stays with it.
                }
                EventHandler<SessionLogEventArgs> each = Volatile.Read(ref handlers);
                if (each == null)
                    return;
                string name = line.Event > 0 && line.Event < EventNames.Length
                    ? EventNames[line.Event] : line.Event.ToString();
                var args = new SessionLogEventArgs(line.Session, type, name, text);
                foreach (EventHandler<SessionLogEventArgs> handler in each.GetInvocationList())
                {
                    try
                    {
                        handler(null, args);
                    }
                    catch (Exception)
                    {
                        // Nor does a handler's stop the others or the lines.
                    }
                }
            }

            /// <summary>The process or its domain ends (AtExit): the library
            /// calls back no more, and lines still queued are not raised
            /// (the kit's thread waits for lines that do not come).</summary>
            public static void Quiet()
            {
                lock (setting)
                {
                    quieted = true;
                    try
                    {
                        if (given != SessionNative.LogOff)
                            Give(SessionNative.LogOff);
                    }
                    catch (Exception)
                    {
                        // Nothing more can be done at the exit.
                    }
                }
                lock (lineGate)
                {
                    stopping = true;
                    lines.Clear();
                }
            }
        }
    }
}
