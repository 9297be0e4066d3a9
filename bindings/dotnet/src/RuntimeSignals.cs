// Mono on Linux and the session build's callback thread: the signals the
// runtime stops and restarts its threads with, let through on that thread.
using System;
using System.Runtime.InteropServices;

namespace Tavrix
{
    /// <summary>Mono stops every thread that has run managed code with a
    /// signal before it collects, and waits until each has stopped. The
    /// library's callback thread blocks every signal, so once it has run the
    /// kit's callback, the next collection would wait for it for good (the
    /// process hangs). The callback lets the runtime's signals through on its
    /// thread before anything else: the realtime signals, SIGPWR and SIGXCPU,
    /// which Mono takes its own from; the host's other signals stay blocked
    /// there. Nothing to do on Windows, nor outside Mono.</summary>
    internal static class RuntimeSignals
    {
        [DllImport("libc", EntryPoint = "pthread_sigmask")]
        static extern int pthread_sigmask(int how, byte[] set, IntPtr old);

        [DllImport("libc", EntryPoint = "__libc_current_sigrtmin")]
        static extern int CurrentRealtimeMin();

        [DllImport("libc", EntryPoint = "__libc_current_sigrtmax")]
        static extern int CurrentRealtimeMax();

        const int Unblock = 1;  // SIG_UNBLOCK
        const int Block = 0;    // SIG_BLOCK
        const int SignalPower = 30;
        const int SignalCpuTime = 24;

        // A sigset_t (the C library's 1024 bits), made once on a host's
        // thread; null where nothing is to be done.
        static volatile byte[] runtimeSignals;

        /// <summary>On a host's thread, before the callback is set: makes
        /// the set, and calls into the C library once, so that the callback
        /// thread neither allocates nor binds a call before the signals are
        /// through.</summary>
        public static void Prepare()
        {
            if (runtimeSignals != null || Type.GetType("Mono.Runtime") == null
                || Environment.OSVersion.Platform != PlatformID.Unix)
                return;
            var set = new byte[128];
            int low = 34, high = 64;
            try
            {
                low = CurrentRealtimeMin();
                high = CurrentRealtimeMax();
            }
            catch (EntryPointNotFoundException)
            {
            }
            for (int signal = low; signal <= high && signal <= 1024; signal++)
                Add(set, signal);
            Add(set, SignalPower);
            Add(set, SignalCpuTime);
            try
            {
                pthread_sigmask(Block, new byte[128], IntPtr.Zero); // blocks nothing
            }
            catch (DllNotFoundException)
            {
                return;
            }
            catch (EntryPointNotFoundException)
            {
                return;
            }
            runtimeSignals = set;
        }

        static void Add(byte[] set, int signal)
        {
            set[(signal - 1) / 8] |= (byte)(1 << ((signal - 1) % 8));
        }

        /// <summary>First thing on the callback thread; `here` false where it
        /// runs once on a host's thread to be compiled, which keeps its own
        /// signal mask.</summary>
        public static void LetThrough(bool here)
        {
            byte[] set = runtimeSignals;
            if (set != null && here)
                pthread_sigmask(Unblock, set, IntPtr.Zero);
        }
    }
}
