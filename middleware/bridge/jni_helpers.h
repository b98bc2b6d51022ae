// The two JNI helpers every wrapper uses: array elements and local references, each given back
// on every return path.
#pragma once

#include <jni.h>

template <typename Array> struct ArrayAccess;

#define TALVO_ARRAY_ACCESS(ArrayType, ElemType, Name)                                                          \
    template <> struct ArrayAccess<ArrayType> {                                                                \
        using Elem = ElemType;                                                                                 \
        static Elem *get(JNIEnv *env, ArrayType a) { return env->Get##Name##ArrayElements(a, nullptr); }       \
        static void release(JNIEnv *env, ArrayType a, Elem *e) { env->Release##Name##ArrayElements(a, e, 0); } \
    };
TALVO_ARRAY_ACCESS(jbyteArray, jbyte, Byte)
TALVO_ARRAY_ACCESS(jshortArray, jshort, Short)
TALVO_ARRAY_ACCESS(jcharArray, jchar, Char)
TALVO_ARRAY_ACCESS(jintArray, jint, Int)
#undef TALVO_ARRAY_ACCESS

// True when the array exists and has at least `need` elements. Calls nothing that can throw, so
// a refused call leaves no exception pending.
inline bool array_holds(JNIEnv *env, jarray array, jsize need)
{
    return array != nullptr && env->GetArrayLength(array) >= need;
}

// The elements of a Java array, released with mode 0 (copy back and free) when it goes.
template <typename Array> class ArrayElements {
public:
    using Elem = typename ArrayAccess<Array>::Elem;

    ArrayElements(JNIEnv *env, Array array)
        : env_(env), array_(array), elems_(array ? ArrayAccess<Array>::get(env, array) : nullptr),
          size_(elems_ ? env->GetArrayLength(array) : 0)
    {
    }
    ~ArrayElements()
    {
        if (elems_)
            ArrayAccess<Array>::release(env_, array_, elems_);
    }
    ArrayElements(const ArrayElements &) = delete;
    ArrayElements &operator=(const ArrayElements &) = delete;

    explicit operator bool() const { return elems_ != nullptr; }
    Elem *data() const { return elems_; }
    jsize size() const { return size_; }
    Elem &operator[](jsize i) const { return elems_[i]; }

private:
    JNIEnv *env_;
    Array array_;
    Elem *elems_;
    jsize size_;
};

// A local reference, deleted when it goes.
template <typename T> class LocalRef {
public:
    LocalRef(JNIEnv *env, T ref) : env_(env), ref_(ref) {}
    ~LocalRef()
    {
        if (ref_)
            env_->DeleteLocalRef(ref_);
    }
    LocalRef(const LocalRef &) = delete;
    LocalRef &operator=(const LocalRef &) = delete;

    T get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }

private:
    JNIEnv *env_;
    T ref_;
};

inline jsize smaller(jsize a, jsize b)
{
    return a < b ? a : b;
}

// A read-only copy-in: the first n elements of a Java byte array (n within its length) into a
// native buffer; nothing goes back to Java.
inline void copy_in(JNIEnv *env, jbyteArray array, unsigned char *buffer, jsize n)
{
    if (n > 0)
        env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte *>(buffer));
}

// Writes min(n, array length) values into a Java array through its elements.
template <typename Array, typename Value>
inline void copy_out(JNIEnv *env, Array array, const Value *values, jsize n)
{
    ArrayElements<Array> out(env, array);
    for (jsize i = 0; out && i < smaller(n, out.size()); ++i)
        out[i] = static_cast<typename ArrayElements<Array>::Elem>(values[i]);
}

// A one-value output: element 0, when the array has one.
template <typename Array, typename Value> inline void store_first(JNIEnv *env, Array array, Value value)
{
    copy_out(env, array, &value, 1);
}

// Java's 1 for success and -1 for failure, from a service result.
inline jint java_result(int service_result)
{
    return service_result == 0 ? 1 : -1;
}
