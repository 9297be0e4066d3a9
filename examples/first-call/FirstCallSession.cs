using System;
using System.Text;
using Tavrix;

static class FirstCallSession
{
    static void Main()
    {
        using (var session = new Session("127.0.0.1", 9100))
        {
            Console.WriteLine("registration: " + session.Register(1));
            Console.WriteLine("write status: " + session.Write(0, 0x100, Encoding.ASCII.GetBytes("hello"), 500));
            Console.WriteLine("read: " + Encoding.ASCII.GetString(session.Read(0, 0x100, 5, 500)));
        }
    }
}
