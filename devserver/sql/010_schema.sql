-- The managed schema carried by velk_template.

CREATE TYPE status_enum AS ENUM ('ACTIVE', 'INACTIVE', 'MAINTENANCE', 'ERROR');
CREATE TYPE protocol_enum AS ENUM ('OPC-UA', 'MODBUS-TCP', 'MQTT', 'HTTP');

CREATE TABLE units (
    unit_id      integer PRIMARY KEY,
    unit_name    text,
    unit_name_zh text,
    unit_symbol  text,
    unit_type    text,
    description  jsonb,
    created_at   timestamptz NOT NULL DEFAULT now(),
    updated_at   timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE metrics (
    metric_id          integer PRIMARY KEY,
    metric_name        text,
    metric_name_zh     text,
    unit_id            integer,
    data_type          text,
    aggregation_method text,
    retention_policy   jsonb,
    description        jsonb,
    created_at         timestamptz NOT NULL DEFAULT now(),
    updated_at         timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE sources (
    source_id     integer PRIMARY KEY,
    source_name   text,
    source_type   text,
    interval_msec integer,
    status        status_enum,
    protocol      protocol_enum,
    endpoint      text,
    auth_config   jsonb,
    conn_policy   jsonb,
    created_at    timestamptz NOT NULL DEFAULT now(),
    updated_at    timestamptz NOT NULL DEFAULT now(),
    description   jsonb
);

CREATE TABLE tags (
    tag_id         integer PRIMARY KEY,
    tag_name       text,
    description    jsonb,
    is_deleted     boolean DEFAULT false,
    metric_id      integer,
    positive_error double precision,
    negative_error double precision,
    source_id      integer,
    source_tagname text,
    created_at     timestamptz NOT NULL DEFAULT now(),
    updated_at     timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE global_retention_config (
    id               boolean PRIMARY KEY DEFAULT true CHECK (id),
    retention_months integer NOT NULL DEFAULT 12,
    retention_days   integer NOT NULL DEFAULT 0,
    updated_at       timestamptz NOT NULL DEFAULT now()
);
INSERT INTO global_retention_config (id, retention_months, retention_days) VALUES (true, 12, 0);

CREATE TABLE tsdata (
    time_stamp    timestamptz NOT NULL,
    tag_id        integer NOT NULL,
    value         real,
    value_quality smallint,
    PRIMARY KEY (time_stamp, tag_id)
);
