// The binding layer against script snippets: argument rules, class
// hierarchy and type tags, instance ownership, value handles and the call
// builder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptTestVM.h"
#include "ScriptCase.h"
#include "SqPlus.h"
#include "ScriptMath.h"
#include "Zelta/Vector.h"

namespace {

using OstrelTest::ScriptVM;

// Probe, its derived classes and Labelled share these two counters, while Other and the vector
// classes do not touch them. They are plain globals, so whoever counts must reset them first, as
// SetUp does.
int g_alive = 0;
int g_destroyed = 0;

// A bound class with one method per argument rule.
class Probe {
public:
    // The implicit copy constructor does not count, so if the binding copied a Probe, the copy's
    // destruction would push g_alive below zero and show up in the ownership tests.
    Probe() { ++g_alive; }
    virtual ~Probe()
    {
        --g_alive;
        ++g_destroyed;
    }
    int twice(int n) { return n * 2; }
    float half(float f) { return f / 2.0f; }
    // strlen needs a real string; the binding refuses null for this parameter before the method is
    // called.
    int length(const char* s) { return static_cast<int>(std::strlen(s)); }
    // A SquirrelObject parameter accepts any script value, null included. Null gives 0 and an
    // empty array gives 1, which is the "01" expected below.
    int typeOf(SquirrelObject o) { return static_cast<int>(o.GetType() == OT_NULL ? 0 : 1); }
    float sumVector(Zelta::Vector3D& v) { return v.x + v.y + v.z; }
    // Writes through the reference, so the script's own vector changes: x = 2 scaled by 3.0 reads
    // 6 afterwards.
    void scaleVector(Zelta::Vector3D& v, float s) { v = v * s; }
    // std::to_string prints a float with six decimals, so set(1, 2.5, "c") stores "1/2.500000/c".
    void set(int a, float b, const char* c) { stored = std::to_string(a) + "/" + std::to_string(b) + "/" + c; }
    // Returns null until set has been called, to exercise the rule that a null C string reaches
    // the script as null. The pointer belongs to the member string and is valid until that string
    // changes.
    const char* get() { return stored.empty() ? nullptr : stored.c_str(); }
    virtual int kind() { return 1; }
    // Const so that binding a const member function is covered. After set(1, 1.0, "x") the text is
    // "1/1.000000/x", which has 12 characters.
    int storedLength() const { return static_cast<int>(stored.size()); }
    // The VM as the last parameter takes no script argument.
    int withVM(int n, HSQUIRRELVM) { return n; }
    std::string stored;
};

class DerivedProbe : public Probe {
public:
    int kind() override { return 2; }
    int extra() { return 7; }
};

// Unrelated to Probe by inheritance, so its instances serve as the wrong kind of "this" in the
// hierarchy tests.
class Other {
public:
    int answer() { return 42; }
};

// A class made from a name, as every framework class is.
class Labelled {
public:
    explicit Labelled(const char* name) : label(name) { ++g_alive; }
    ~Labelled()
    {
        --g_alive;
        ++g_destroyed;
    }
    const char* get() { return label.c_str(); }
    std::string label;
};

// A class of its own with a constructor function of its own, which builds
// its object before it hands it over.
class NamedProbe : public Probe {};

// The script passes only the name; the VM as last parameter is filled in by the binding.
// PostConstruct receives the finished object together with the function that frees it, and its
// result goes back to the VM.
int makeProbe(const char* name, HSQUIRRELVM v)
{
    // The object exists before the target instance is checked, so a refused construction has to
    // destroy it again. The case that expects two objects made covers this.
    auto* probe = new NamedProbe();
    probe->stored = name;
    return SqPlus::PostConstruct<NamedProbe>(v, probe, &SqPlus::ReleaseObject<NamedProbe>);
}

int addInts(int a, int b) { return a + b; }
float addFloats(float a, float b) { return a + b; }

// The order matters: a base class is looked up by its script name, so Probe must be registered
// before DerivedProbe. The definition objects are locals, and the classes stay reachable through
// the VM after they are gone.
void registerProbes(HSQUIRRELVM v)
{
    SqPlus::SQClassDef<Probe> probe("Probe");
    SquirrelObject& probeClass = probe.RegisterDefaultConstructor();
    SqPlus::RegisterMethod(v, probeClass, &Probe::twice, "twice");
    SqPlus::RegisterMethod(v, probeClass, &Probe::half, "half");
    SqPlus::RegisterMethod(v, probeClass, &Probe::length, "length");
    SqPlus::RegisterMethod(v, probeClass, &Probe::typeOf, "typeOf");
    SqPlus::RegisterMethod(v, probeClass, &Probe::sumVector, "sumVector");
    SqPlus::RegisterMethod(v, probeClass, &Probe::scaleVector, "scaleVector");
    SqPlus::RegisterMethod(v, probeClass, &Probe::set, "set");
    SqPlus::RegisterMethod(v, probeClass, &Probe::get, "get");
    SqPlus::RegisterMethod(v, probeClass, &Probe::kind, "kind");
    SqPlus::RegisterMethod(v, probeClass, &Probe::storedLength, "storedLength");
    SqPlus::RegisterMethod(v, probeClass, &Probe::withVM, "withVM");

    // The second name links the script class to its base. This is what lets a DerivedProbe
    // instance call twice and kind although only extra is registered on it.
    SqPlus::SQClassDef<DerivedProbe> derived("DerivedProbe", "Probe");
    SquirrelObject& derivedClass = derived.RegisterDefaultConstructor();
    SqPlus::RegisterMethod(v, derivedClass, &DerivedProbe::extra, "extra");

    SqPlus::SQClassDef<NamedProbe> named("NamedProbe");
    // The default constructor is registered first to get the class, and makeProbe then takes its
    // place. NamedProbe() without a name is therefore refused instead of building an empty object.
    SqPlus::RegisterConstructor(v, named.RegisterDefaultConstructor(), &makeProbe);
    // No base is named for this class, so the script knows no link to Probe. &Probe::get has the
    // type of a Probe member, so the class to look up in the instance has to be given explicitly.
    SqPlus::RegisterMethodAs<NamedProbe>(v, named.Class(), &Probe::get, "get");

    SqPlus::SQClassDef<Other> other("Other");
    SqPlus::RegisterMethod(v, other.RegisterDefaultConstructor(), &Other::answer, "answer");

    SqPlus::SQClassDef<Labelled> labelled("Labelled");
    // The named constructor passes the script's string to Labelled's own constructor, so no
    // function like makeProbe is needed here.
    SqPlus::RegisterMethod(v, labelled.RegisterNamedConstructor(), &Labelled::get, "get");

    SqPlus::RegisterGlobalFunction(v, &addInts, "addInts");
    SqPlus::RegisterGlobalFunction(v, &addFloats, "addFloats");
}

class Binding : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reset for every test, since the globals outlive the fixture and its VM.
        g_alive = 0;
        g_destroyed = 0;
        // The vector classes must exist in the VM before a script can construct a Vector3D or
        // Vector2D argument.
        Ostrel::registerMathValueClasses();
        registerProbes(vm.v);
    }
    ScriptVM vm;
};

using Case = OstrelTest::ScriptCase;

TEST_F(Binding, ArgumentRulesAcceptExactTypesAndRefuseOthers)
{
    // Run returns what the script printed, or "error: " and the message when an error leaves the
    // script uncaught, so one string comparison covers both outcomes.
    const char* bad = "error: Incorrect function argument";
    // There is no conversion between numbers: an integer is refused where a float is declared, and
    // the reverse. A value class is more lenient in one way, since null reads as a zero vector, so
    // sumVector(null) gives 0.
    const Case cases[] = {
        {"int takes an integer", "print(Probe().twice(21))", "42"},
        {"int refuses a float", "print(Probe().twice(1.0))", bad},
        {"int refuses a string", "print(Probe().twice(\"1\"))", bad},
        {"float takes a float", "print(Probe().half(3.0))", "1.5"},
        {"float refuses an integer", "print(Probe().half(3))", bad},
        {"string takes a string", "print(Probe().length(\"abcd\"))", "4"},
        {"string refuses null", "print(Probe().length(null))", bad},
        {"object takes anything", "local p = Probe(); print(p.typeOf(null) + \"\" + p.typeOf([]))", "01"},
        {"value class takes its instance", "local v = Vector3D(); v.x = 1; v.z = 2; print(Probe().sumVector(v))", "3"},
        {"value class takes a derived script class",
         "class V extends Vector3D {}\nlocal v = V(); v.y = 4; print(Probe().sumVector(v))", "4"},
        {"value class reads null as zero", "print(Probe().sumVector(null))", "0"},
        {"value class refuses another class", "print(Probe().sumVector(Vector2D()))", bad},
        {"value class refuses a table", "print(Probe().sumVector({x = 1}))", bad},
        {"value class is changed in place",
         "local v = Vector3D(); v.x = 2; Probe().scaleVector(v, 3.0); print(v.x)", "6"},
        {"mixed signature", "local p = Probe(); p.set(1, 2.5, \"c\"); print(p.get())", "1/2.500000/c"},
        {"mixed signature checks every position", "Probe().set(1, 2.5, 3)", bad},
        {"one argument too many is ignored", "print(Probe().twice(2, 99))", "4"},
        {"void returns null", "print(Probe().set(1, 1.0, \"x\") == null)", "true"},
        {"null string result is null", "print(Probe().get() == null)", "true"},
        {"const method", "local p = Probe(); p.set(1, 1.0, \"x\"); print(p.storedLength())", "12"},
        {"global int rule", "print(addInts(2, 3))", "5"},
        {"global refuses floats for ints", "addInts(2.0, 3.0)", bad},
        {"global float rule", "print(addFloats(0.5, 0.25))", "0.75"},
        {"global refuses ints for floats", "addFloats(0, 1)", bad},
    };
    for (const Case& c : cases) EXPECT_EQ(vm.Run(c.script), c.expected) << c.name;
}

// A missing argument is refused as one of the wrong type, with the one text a
// game's catch compares; the standard error says which call it was, what the
// function takes and what the argument at fault is.
TEST_F(Binding, ArgumentFaultsRaiseOneTextAndNameTheCallOnTheStandardError)
{
    struct Fault {
        const char* name;
        const char* script;
        const char* said;  // the standard error, without the program's name
    };
    // Arguments are counted from 1 and checked from the left, so set(1, 2) reports argument 2 as
    // an integer and does not mention the missing third. The name before the dot is the instance's
    // class, not the class that declares the method: DerivedProbe().twice reports
    // DerivedProbe.twice.
    const Fault faults[] = {
        {"method, missing", "Probe().twice()", "Probe.twice takes (integer); argument 1 is missing"},
        {"method, wrong type", "Probe().twice(1.0)", "Probe.twice takes (integer); argument 1 is a float"},
        {"last one missing", "Probe().set(1, 2.5)", "Probe.set takes (integer, float, string); argument 3 is missing"},
        {"the first at fault is named", "Probe().set(1, 2)",
         "Probe.set takes (integer, float, string); argument 2 is an integer"},
        {"null for a string", "Probe().length(null)", "Probe.length takes (string); argument 1 is null"},
        // Not read from the closure's own data, which lies where it would be.
        {"any value, missing", "Probe().typeOf()", "Probe.typeOf takes (any value); argument 1 is missing"},
        {"value class, another class", "Probe().sumVector(Vector2D())",
         "Probe.sumVector takes (Vector3D); argument 1 is an instance of Vector2D"},
        {"value class, the next missing", "Probe().scaleVector(Vector3D())",
         "Probe.scaleVector takes (Vector3D, float); argument 2 is missing"},
        {"the VM parameter takes no argument", "Probe().withVM()", "Probe.withVM takes (integer); argument 1 is missing"},
        {"script class named as the script has it", "class S extends Probe {}\nS().twice([])",
         "S.twice takes (integer); argument 1 is an array"},
        {"local script class named by the bound class it extends", "local L = class extends Probe {}\nL().twice({})",
         "Probe.twice takes (integer); argument 1 is a table"},
        {"base method on a derived class", "DerivedProbe().twice(\"2\")",
         "DerivedProbe.twice takes (integer); argument 1 is a string"},
        {"global function", "addInts(1)", "addInts takes (integer, integer); argument 2 is missing"},
        {"global function, wrong type", "addFloats(0, 1)", "addFloats takes (float, float); argument 1 is an integer"},
        {"global function called on an instance", "addInts.call(Probe(), 1, true)",
         "addInts takes (integer, integer); argument 2 is a bool"},
        {"named constructor, missing", "NamedProbe()", "NamedProbe takes (string: its name); argument 1 is missing"},
        {"named constructor, wrong type", "NamedProbe(print)",
         "NamedProbe takes (string: its name); argument 1 is a function"},
        {"named constructor of a script class", "class N extends NamedProbe {}\nN(Probe())",
         "N takes (string: its name); argument 1 is an instance of Probe"},
    };
    for (const Fault& f : faults) {
        testing::internal::CaptureStderr();
        // The script catches the error itself, so the text compared is the bare message without
        // the "error: " that Run puts before an uncaught one.
        const std::string caught = vm.Run(std::string("try { ") + f.script + " } catch (e) { print(e) }");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(caught, "Incorrect function argument") << f.name;
        // The whole captured output is compared, so each fault must write exactly one line. The
        // prefix is the name of the test program, so renaming the program means changing it here
        // too.
        EXPECT_EQ(said, "quillmere_Trial: " + std::string(f.said) + "\n") << f.name;
    }

    testing::internal::CaptureStderr();
    // The sum is 4 + 1 + 0 = 5: twice ignores the extra 99, withVM returns its integer, and typeOf
    // gives 0 for null.
    EXPECT_EQ(vm.Run("print(Probe().twice(2, 99) + Probe().withVM(1) + Probe().typeOf(null))"), "5");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a call whose arguments are right says nothing";
}

TEST_F(Binding, InstancesAreCheckedAgainstTheirClassHierarchy)
{
    const char* invalid = "error: Invalid Instance Type";
    // An instance carries its native object in the member "__ot", a table keyed by class type.
    // Since a script can overwrite that member, finding an entry under the right key is not
    // enough: the entry must also be this instance's own object. The copied and forged tables
    // below must all end in the error, including the one taken from an instance of the same class.
    const Case cases[] = {
        {"this is a table", "print(Probe.twice.call({}, 1))", invalid},
        {"this is another bound class", "print(Probe.twice.call(Other(), 1))", invalid},
        {"this is the class itself", "print(Probe.twice.call(Probe, 1))", invalid},
        {"native derived class reaches its base part", "print(DerivedProbe().twice(4))", "8"},
        {"virtual methods reach the override", "print(DerivedProbe().kind() + \" \" + Probe().kind())", "2 1"},
        {"native derived class has its own methods", "print(DerivedProbe().extra())", "7"},
        {"base instance lacks derived methods", "print(DerivedProbe.extra.call(Probe()))", invalid},
        {"script class extends a bound class",
         "class S extends Probe { function more() { return twice(5) + 1 } }\nprint(S().more())", "11"},
        {"script subclass without native part", "class S extends Probe { constructor() {} }\nS().twice(1)",
         invalid},
        {"named constructor needs a string", "NamedProbe(1)", "error: Incorrect function argument"},
        {"named constructor ignores extra arguments", "print(NamedProbe(\"n\", 1, 2).get())", "n"},
        // "__ot" is an ordinary member a script can assign.
        {"an object table copied from another class's instance",
         "local p = Probe(); local o = Other(); o.__ot = p.__ot; print(Probe.kind.call(o))", invalid},
        {"an object table that files the instance's own object under another class",
         "local o = Other(); local key = 0; local mine = null\n"
         "foreach (k, v in Probe().__ot) key = k\n"
         "foreach (k, v in o.__ot) mine = v\n"
         "local forged = {}\n"
         "forged[key] <- mine\n"
         "o.__ot = forged; print(Probe.kind.call(o))",
         invalid},
        {"an object table copied from a freed instance of the class",
         "class S extends Probe { constructor() {} }\nlocal s = S(); s.__ot = Probe().__ot; print(s.kind())", invalid},
        {"an object table copied between instances of one class",
         "class S extends Probe {}\nlocal a = S(); local b = S(); b.set(1, 1.0, \"b\"); a.__ot = b.__ot;"
         " print(a.storedLength())",
         invalid},
    };
    for (const Case& c : cases) EXPECT_EQ(vm.Run(c.script), c.expected) << c.name;
}

TEST_F(Binding, InstanceOwnsItsNativeObject)
{
    // Both variables refer to one instance, so clearing a leaves the object alive through b. It
    // goes when the snippet's locals do, before Run returns.
    EXPECT_EQ(vm.Run("local a = Probe(); local b = a; a = null; print(typeof b)"), "instance");
    EXPECT_EQ(g_alive, 0);
    EXPECT_EQ(g_destroyed, 1);

    // A slot in the root table outlives the snippet, so the object must still be alive after Run
    // and go only when the slot is cleared.
    EXPECT_EQ(vm.Run("::keep <- DerivedProbe()"), "");
    EXPECT_EQ(g_alive, 1);
    EXPECT_EQ(vm.Run("::keep = null"), "");
    EXPECT_EQ(g_alive, 0);
    // The total is two: the Probe of the first snippet and this DerivedProbe, which counts once
    // because the counting is done in its Probe part alone.
    EXPECT_EQ(g_destroyed, 2);
}

// A constructor called through "call" (or "acall", "pcall") on a value that
// is not a fresh instance of its class refuses with a script error, builds no
// object and leaves the value as it was: the instance keeps its own object
// (and frees it once), a foreign instance never holds an object its methods
// would read as their class.
TEST_F(Binding, AConstructorMakesAnObjectOnlyInAFreshInstanceOfItsClass)
{
    // The count in made covers all objects a snippet builds, the legitimate ones included. Calling
    // Labelled's constructor on a Probe expects 1, the Probe itself, because the refusal comes
    // before a Labelled is built.
    struct Construction {
        const char* name;
        const char* script;
        const char* expected;  // what it printed
        int made;              // objects built, each destroyed once when the snippet ends
    };
    // The vector classes are not counted, so their rows expect 0. The makeProbe row expects 2, the
    // Probe it is called on and the NamedProbe that is built and then refused. An instance made
    // without its constructor holds no object yet, and may still take one later if its class fits.
    const Construction cases[] = {
        {"named, in another bound class",
         "local p = Probe(); p.set(1, 1.0, \"p\"); try { Labelled.constructor.call(p, \"x\") } catch (e) { print(e) }"
         " print(\" \" + p.get() + \" \" + p.kind())",
         "the constructor of Labelled cannot make an object in an instance of Probe 1/1.000000/p 1", 1},
        {"default, in another bound class",
         "local t = Labelled(\"t\"); try { Probe.constructor.call(t) } catch (e) { print(e) } print(\" \" + t.get())",
         "the constructor of Probe cannot make an object in an instance of Labelled t", 1},
        {"value class, in another value class",
         "local v = Vector3D(); v.x = 2.0; try { Vector2D.constructor.call(v) } catch (e) { print(e) }"
         " print(\" \" + v.x)",
         "the constructor of Vector2D cannot make an object in an instance of Vector3D 2", 0},
        {"in an instance of another class made without its constructor",
         "local p = Probe.instance(); try { Labelled.constructor.call(p, \"x\") } catch (e) { print(e) }"
         " try { p.kind() } catch (e) { print(\" \" + e) }",
         "the constructor of Labelled cannot make an object in an instance of Probe Invalid Instance Type", 0},
        {"named, in its own instance",
         "local t = Labelled(\"t\"); try { Labelled.constructor.call(t, \"u\") } catch (e) { print(e) }"
         " print(\" \" + t.get())",
         "the constructor of Labelled cannot make an object in an instance that already holds its object t", 1},
        {"default, in its own instance",
         "local p = Probe(); p.set(2, 1.0, \"p\"); try { p.constructor() } catch (e) { print(e) }"
         " print(\" \" + p.get())",
         "the constructor of Probe cannot make an object in an instance that already holds its object"
         " 2/1.000000/p",
         1},
        {"value class, in its own instance",
         "local v = Vector2D(); v.y = 3.0; try { Vector2D.constructor.call(v) } catch (e) { print(e) }"
         " print(\" \" + v.y)",
         "the constructor of Vector2D cannot make an object in an instance that already holds its object 3", 0},
        {"a constructor function's object, refused after it was built",
         "try { NamedProbe.constructor.call(Probe(), \"n\") } catch (e) { print(e) }",
         "the constructor of NamedProbe cannot make an object in an instance of Probe", 2},
        {"through acall",
         "local t = Labelled(\"t\"); try { Labelled.constructor.acall([t, \"u\"]) } catch (e) { print(e) }",
         "the constructor of Labelled cannot make an object in an instance that already holds its object", 1},
        {"through pcall", "try { Labelled.constructor.pcall(Probe(), \"u\") } catch (e) { print(e) }",
         "the constructor of Labelled cannot make an object in an instance of Probe", 1},
        {"a script class calls its base constructor once",
         "class S extends Labelled { constructor() { Labelled.constructor.call(this, \"s\") } }\nprint(S().get())",
         "s", 1},
        {"an instance of a script class made without its base part takes one later",
         "class E extends Labelled { constructor() {} }\nlocal e = E(); Labelled.constructor.call(e, \"late\");"
         " print(e.get())",
         "late", 1},
        {"a script class calls its base constructor twice",
         "class S extends Labelled { constructor() { Labelled.constructor.call(this, \"s\") } }\n"
         "local s = S(); try { s.constructor() } catch (e) { print(e) } print(\" \" + s.get())",
         "the constructor of Labelled cannot make an object in an instance that already holds its object s", 1},
        {"in a script class extending another bound class",
         "class S extends Probe {}\ntry { Labelled.constructor.call(S(), \"x\") } catch (e) { print(e) }",
         "the constructor of Labelled cannot make an object in an instance of S", 1},
        {"in a plain table", "try { Labelled.constructor.call({}, \"x\") } catch (e) { print(e) }",
         "the constructor of Labelled cannot make an object in a table", 0},
        {"called as a function, on the root table", "try { Probe.constructor() } catch (e) { print(e) }",
         "the constructor of Probe cannot make an object in a table", 0},
        {"on the class", "try { Labelled.constructor.call(Labelled, \"x\") } catch (e) { print(e) }",
         "the constructor of Labelled cannot make an object in a class", 0},
        {"on an integer", "try { Labelled.constructor.call(1, \"x\") } catch (e) { print(e) }",
         "the constructor of Labelled cannot make an object in an integer", 0},
    };
    for (const Construction& c : cases) {
        // The cases share one VM and one pair of counters, so each starts from zero; otherwise the
        // objects of earlier rows would be added to its count.
        g_alive = 0;
        g_destroyed = 0;
        EXPECT_EQ(vm.Run(c.script), c.expected) << c.name;
        // Reference counting does not free instances that refer to each other in a cycle, so the
        // collector runs before the objects are counted.
        sq_collectgarbage(vm.v);
        EXPECT_EQ(g_alive, 0) << c.name;
        // Together the two counts catch both kinds of mistake: a leaked object leaves g_alive at
        // 1, and an object freed twice raises g_destroyed above made.
        EXPECT_EQ(g_destroyed, c.made) << c.name;
    }
}

TEST_F(Binding, ClassesCarryTheirTypeTagsAndHierarchy)
{
    SquirrelObject& root = SquirrelContext::GetRootTable();
    void* tag = nullptr;
    // The tag is what ties a script class to its C++ type, so it must be the same pointer that
    // ClassType hands out. The lookup is asserted because the comparison after it reads what it
    // wrote.
    ASSERT_TRUE(root.GetSlotValue("Probe").GetTypeTag(&tag));
    EXPECT_EQ(tag, SqPlus::ClassType<Probe>::Get());
    ASSERT_TRUE(root.GetSlotValue("Vector3D").GetTypeTag(&tag));
    EXPECT_EQ(tag, SqPlus::ClassType<Zelta::Vector3D>::Get());
    // The class's "__ca" array has two entries for DerivedProbe, with its base Probe at index 0.
    EXPECT_EQ(vm.Run("print(DerivedProbe.__ca.len() + \" \" + (DerivedProbe.__ca[0] == Probe))"), "2 true");
    // The derived instance answers under both tags.
    EXPECT_EQ(vm.Run("::d <- DerivedProbe()"), "");
    // Read from C++ through the root table, which is why the snippet above stores the instance in
    // a slot instead of a local.
    SquirrelObject table = root.GetSlotValue("d").GetSlotValue("__ot");
    EXPECT_NE(table.GetIndexUserPointer(SqPlus::TypeKey(SqPlus::ClassType<Probe>::Get())), nullptr);
    // Both keys lead to one address: there is a single native object, filed once for each class in
    // the hierarchy. This is how a method of Probe finds its object in a derived instance.
    EXPECT_EQ(table.GetIndexUserPointer(SqPlus::TypeKey(SqPlus::ClassType<Probe>::Get())),
              table.GetIndexUserPointer(SqPlus::TypeKey(SqPlus::ClassType<DerivedProbe>::Get())));
    EXPECT_EQ(std::string(SqPlus::ClassType<float>::Get()->GetTypeName()), "float");
    // A type that has been given no script name answers null, so code that prints type names has
    // to allow for it.
    EXPECT_EQ(SqPlus::ClassType<Zelta::Rect2D<float>>::Get()->GetTypeName(), nullptr);
    vm.Run("::d = null");
}

TEST_F(Binding, MissingBaseClassIsRefused)
{
    SquirrelObject handle;
    // Taken before the call because a refused creation must leave the VM stack as it found it;
    // leftover values would pile up with each failure.
    SQInteger top = sq_gettop(vm.v);
    EXPECT_FALSE(SqPlus::CreateClass(vm.v, handle, SqPlus::ClassType<Other>::Get(), "Orphan", "NoSuchBase"));
    EXPECT_EQ(sq_gettop(vm.v), top);
    // The message is the one from the failed lookup of the base name, so a caller can tell why the
    // class was not made.
    EXPECT_EQ(vm.LastError(), "the index doesn't exist");
    // The handle must stay null on failure, so that no half-made class can have methods registered
    // on it.
    EXPECT_TRUE(handle.IsNull());
}

}  // namespace
