// The way task endings leave the library's callback thread for the thread
// pool: through a thread of the kit's own.
using System;
using System.Collections.Generic;
using System.Threading;

namespace Tavrix
{
    /// <summary>One background thread for the process, started from a
    /// host's thread before the first callback can run, queues to the thread
    /// pool what the callback thread posts. The callback thread itself
    /// starts no thread and queues no pool work: under Mono, a process whose
    /// foreign thread did so hangs at its exit.</summary>
    internal static class Handover
    {
        static readonly object gate = new object();
        static readonly Queue<List<Action>> posted = new Queue<List<Action>>();
        static Thread thread;

        public static void Start()
        {
            lock (gate)
            {
                if (thread != null)
                    return;
                thread = new Thread(Run) { IsBackground = true, Name = "tavrix handover" };
                thread.Start();
            }
        }

        public static void Post(List<Action> endings)
        {
            if (endings.Count == 0)
                return;
            lock (gate)
            {
                posted.Enqueue(endings);
                Monitor.Pulse(gate);
            }
        }

        /// <summary>Runs `endings` on the thread pool; from any thread but
        /// the library's.</summary>
        public static void ToPool(List<Action> endings)
        {
            if (endings.Count == 0)
                return;
            ThreadPool.QueueUserWorkItem(state =>
            {
                foreach (Action ending in (List<Action>)state)
                    ending();
            }, endings);
        }

        // Runs as long as the process: a background thread, it never holds
        // the process up.
        static void Run()
        {
            while (true)
            {
                List<Action> endings;
                lock (gate)
                {
                    while (posted.Count == 0)
                        Monitor.Wait(gate);
                    endings = posted.Dequeue();
                }
                ToPool(endings);
            }
        }
    }
}
