// The assertions of the kit's tests: each throws an exception naming what failed.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;

static class Check
{
    public static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Exception(string.Format("{0}: expected {1}, got {2}", what, expected, actual));
    }

    public static void True(bool condition, string what)
    {
        if (!condition)
            throw new Exception(what);
    }

    public static void Bytes(byte[] expected, byte[] actual, string what)
    {
        if (actual == null || !expected.SequenceEqual(actual))
            throw new Exception(string.Format("{0}: expected {1}, got {2}", what, Hex(expected), Hex(actual)));
    }

    public static string Hex(byte[] bytes)
    {
        return bytes == null ? "null" : BitConverter.ToString(bytes).Replace("-", "").ToLowerInvariant();
    }

    public static T Throws<T>(Action call, string what) where T : Exception
    {
        try
        {
            call();
        }
        catch (AggregateException wrapped)
        {
            T inner = wrapped.InnerException as T;
            if (inner != null)
                return inner;
            throw new Exception(string.Format("{0}: expected {1}, got {2}", what, typeof(T).Name, wrapped.InnerException));
        }
        catch (T expected)
        {
            return expected;
        }
        catch (Exception other)
        {
            throw new Exception(string.Format("{0}: expected {1}, got {2}", what, typeof(T).Name, other));
        }
        throw new Exception(string.Format("{0}: expected {1}, nothing thrown", what, typeof(T).Name));
    }

    // Polls until `poll` gives something other than null, for up to 2 s.
    public static T WaitFor<T>(Func<T> poll, string what) where T : class
    {
        var clock = Stopwatch.StartNew();
        while (clock.ElapsedMilliseconds < 2000)
        {
            T value = poll();
            if (value != null)
                return value;
            Thread.Sleep(5);
        }
        throw new Exception(what + ": nothing within 2 s");
    }

    public static T Result<T>(Task<T> task, string what)
    {
        if (!task.Wait(10000))
            throw new Exception(what + ": not done within 10 s");
        return task.Result;
    }

    // Each case throws ArgumentException or one of its kind.
    public static void ArgumentsRefused(Dictionary<string, Action> cases)
    {
        foreach (var item in cases)
            Throws<ArgumentException>(item.Value, item.Key);
    }

    // Waits up to 10 s for `task` to end; false when it did not.
    public static bool Ends(Task task)
    {
        try
        {
            return task.Wait(10000);
        }
        catch (AggregateException)
        {
            return true;
        }
    }

    // What awaiting `task` throws, once it has ended: a T exactly, not a
    // subclass (a cancel's OperationCanceledException, not the
    // TaskCanceledException of another cancel).
    public static T Awaited<T>(Task task, string what) where T : Exception
    {
        if (!Ends(task))
            throw new Exception(what + ": not done within 10 s");
        try
        {
            task.GetAwaiter().GetResult();
        }
        catch (Exception thrown)
        {
            if (thrown.GetType() != typeof(T))
                throw new Exception(string.Format("{0}: expected {1}, got {2}", what, typeof(T).Name, thrown));
            return (T)thrown;
        }
        throw new Exception(string.Format("{0}: expected {1}, nothing thrown", what, typeof(T).Name));
    }
}
