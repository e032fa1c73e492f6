// Prints what an assembly declares for the kit, as the .NET marshaller sees
// it: every DllImport method, every delegate, every struct with its layout
// and every constant, one a line, tab-separated, for check_guide_bindings.py
// to compare with the header. Run by Mono on the build machine: it loads
// the assembly for reflection only and calls nothing in it.
//
//   mono ReflectDeclarations.exe ASSEMBLY

using System;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.InteropServices;

static class ReflectDeclarations
{
    const BindingFlags Everything = BindingFlags.Public | BindingFlags.NonPublic |
                                    BindingFlags.Static | BindingFlags.Instance |
                                    BindingFlags.DeclaredOnly;

    static string TypeName(Type type)
    {
        return type.Namespace == "System" ? type.FullName : type.Name;
    }

    static string MarshalAs(ICustomAttributeProvider provider)
    {
        var attributes = (MarshalAsAttribute[])provider.GetCustomAttributes(
            typeof(MarshalAsAttribute), false);
        return attributes.Length > 0 ? "@" + attributes[0].Value : "";
    }

    // A parameter as "out T", "ref T" or "T", with its MarshalAs.
    static string Parameter(ParameterInfo parameter)
    {
        Type type = parameter.ParameterType;
        string passing = "";
        if (type.IsByRef)
        {
            passing = parameter.IsOut && !parameter.IsIn ? "out " : "ref ";
            type = type.GetElementType();
        }
        return passing + TypeName(type) + MarshalAs(parameter);
    }

    static string Signature(MethodInfo method)
    {
        var parts = new List<string>();
        parts.Add(TypeName(method.ReturnType) + MarshalAs(method.ReturnParameter));
        foreach (ParameterInfo parameter in method.GetParameters())
            parts.Add(Parameter(parameter));
        return string.Join("\t", parts.ToArray());
    }

    static void Describe(Type type)
    {
        foreach (MethodInfo method in type.GetMethods(Everything))
        {
            var imports = (DllImportAttribute[])method.GetCustomAttributes(
                typeof(DllImportAttribute), false);
            if (imports.Length == 0)
                continue;
            DllImportAttribute import = imports[0];
            Console.WriteLine(string.Join("\t", new[] {
                "function", import.EntryPoint ?? method.Name, import.Value,
                import.CallingConvention.ToString(), import.CharSet.ToString(),
                Signature(method) }));
        }
        foreach (FieldInfo field in type.GetFields(Everything))
            if (field.IsLiteral)
                Console.WriteLine(string.Join("\t", new[] {
                    "const", field.Name, TypeName(field.FieldType),
                    Convert.ToString(field.GetRawConstantValue()) }));

        if (typeof(Delegate).IsAssignableFrom(type) && type != typeof(Delegate) &&
            type != typeof(MulticastDelegate))
        {
            var pointers = (UnmanagedFunctionPointerAttribute[])type.GetCustomAttributes(
                typeof(UnmanagedFunctionPointerAttribute), false);
            Console.WriteLine(string.Join("\t", new[] {
                "delegate", type.Name,
                pointers.Length > 0 ? pointers[0].CallingConvention.ToString() : "Winapi",
                pointers.Length > 0 ? pointers[0].CharSet.ToString() : "Ansi",
                Signature(type.GetMethod("Invoke")) }));
        }
        else if (type.IsValueType && !type.IsEnum && !type.IsPrimitive)
        {
            var parts = new List<string> {
                "struct", type.Name, type.StructLayoutAttribute.CharSet.ToString(),
                Marshal.SizeOf(type).ToString() };
            foreach (FieldInfo field in type.GetFields(BindingFlags.Public |
                                                       BindingFlags.NonPublic |
                                                       BindingFlags.Instance))
                parts.Add(field.Name + ":" + TypeName(field.FieldType) + MarshalAs(field) + ":" +
                          Marshal.OffsetOf(type, field.Name));
            Console.WriteLine(string.Join("\t", parts.ToArray()));
        }
        foreach (Type nested in type.GetNestedTypes(Everything))
            Describe(nested);
    }

    static int Main(string[] arguments)
    {
        if (arguments.Length != 1)
        {
            Console.Error.WriteLine("usage: ReflectDeclarations ASSEMBLY");
            return 2;
        }
        Console.WriteLine("pointer\t" + IntPtr.Size);
        foreach (Type type in Assembly.LoadFrom(arguments[0]).GetTypes())
            if (!type.IsNested)
                Describe(type);
        return 0;
    }
}
