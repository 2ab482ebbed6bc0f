def test_native_modules_import():
    import lumaplot._native as lnat
    import quorlin._native as qnat

    assert qnat.max_threads() >= 1
    assert lnat.max_threads() >= 1
