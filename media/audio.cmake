# Audio pipeline sources: target_sources(kestova_media PRIVATE ...)
