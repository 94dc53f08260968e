// The one source of zel_test_pch, the target whose precompiled GoogleTest
// headers every test program reuses (cmake/Zel.cmake).
