"""Generate the four built-in example tables of quorlin (synthetic data, fixed seeds).

The tables imitate the schemas of well-known public data sets but every value is drawn
here; no real record is used. Each table ends with its target column:

- BikeSharing: hourly rental counts over two years (regression, "cnt").
- CaliforniaHousing: census-block house values (regression, "MedHouseVal", capped at 5.00001).
- TaiwanCredit: credit-card default in the next month (binary, "FLAG").
- SimuCredit: loan default with two protected attributes (binary, "Status").

All four hold nonlinear effects, interactions, a few categorical columns (small integer
codes) and a few missing values in continuous columns.

Run: python scripts/make_builtin_datasets.py [--out DIR]
"""
import argparse
from pathlib import Path

import numpy as np
import pandas as pd

DEFAULT_OUT = Path(__file__).resolve().parents[1] / "quorlin" / "data" / "dataset"


def _sigmoid(z):
    return 1.0 / (1.0 + np.exp(-z))


def _blank_some(values, rng, share):
    values = values.astype(np.float64).copy()
    values[rng.random(values.size) < share] = np.nan
    return values


def bike_sharing(seed=101):
    rng = np.random.default_rng(seed)
    stamps = pd.date_range("2011-01-01", periods=2 * 365 * 24, freq="h")
    n = len(stamps)
    day = np.arange(n) // 24
    yr = (day >= 365).astype(int)
    mnth = stamps.month.values
    hr = stamps.hour.values
    weekday = ((stamps.dayofweek.values + 1) % 7)  # 0 = Sunday
    season = np.select([np.isin(mnth, [12, 1, 2]), np.isin(mnth, [3, 4, 5]), np.isin(mnth, [6, 7, 8])],
                       [1, 2, 3], 4)
    holiday_days = rng.choice(np.arange(2 * 365), size=20, replace=False)
    holiday = np.isin(day, holiday_days).astype(int)
    workingday = ((weekday >= 1) & (weekday <= 5) & (holiday == 0)).astype(int)

    # Weather: a daily state with hourly changes; state 4 (heavy rain, snow) is rare.
    daily = rng.choice([1, 2, 3], size=2 * 365, p=[0.63, 0.3, 0.07])[day]
    shift = rng.choice([-1, 0, 1], size=n, p=[0.1, 0.8, 0.1])
    weathersit = np.clip(daily + shift, 1, 3)
    weathersit[(weathersit == 3) & (rng.random(n) < 0.02)] = 4

    doy = day % 365
    temp_c = 15 - 11 * np.cos(2 * np.pi * (doy - 15) / 365) + 4 * np.sin(2 * np.pi * (hr - 9) / 24) \
        + rng.normal(0, 2.5, n) - 1.5 * (weathersit - 1)
    temp = np.clip((temp_c + 8) / 47, 0.02, 1.0)
    hum = np.clip(0.45 + 0.12 * (weathersit - 1) + 0.1 * np.cos(2 * np.pi * hr / 24) + rng.normal(0, 0.12, n), 0.08, 1.0)
    atemp = np.clip(temp + 0.04 * (hum - 0.6) - 0.02 + rng.normal(0, 0.015, n), 0.0, 1.0)
    windspeed = np.clip(rng.gamma(2.2, 0.085, n) + 0.04 * (weathersit == 3), 0.0, 0.85)

    # Commuter peaks on working days, a midday hump otherwise; comfort peaks near 0.7.
    commute = 2.4 * np.exp(-0.5 * ((hr - 8) / 1.0) ** 2) + 2.8 * np.exp(-0.5 * ((hr - 17.5) / 1.3) ** 2)
    leisure = 2.0 * np.exp(-0.5 * ((hr - 14) / 3.2) ** 2)
    night = -2.2 * ((hr <= 5) | (hr >= 23))
    hour_effect = np.where(workingday == 1, commute + 0.8 * leisure, leisure * (1 + 0.8 * temp)) + night
    log_mu = (3.0 + hour_effect + 0.5 * yr - 5.0 * (temp - 0.68) ** 2 - 1.6 * np.maximum(hum - 0.65, 0)
              - 0.9 * (weathersit == 3) - 1.8 * (weathersit == 4) - 0.8 * windspeed ** 2
              + 0.15 * (season == 4) - 0.2 * (season == 1))
    cnt = rng.poisson(np.exp(log_mu) * rng.gamma(20, 1 / 20, n))

    return pd.DataFrame({
        "season": season, "yr": yr, "mnth": mnth, "hr": hr, "holiday": holiday, "weekday": weekday,
        "workingday": workingday, "weathersit": weathersit,
        "temp": temp.round(4), "atemp": atemp.round(4),
        "hum": _blank_some(hum.round(3), rng, 0.003), "windspeed": _blank_some(windspeed.round(4), rng, 0.003),
        "cnt": cnt,
    })


def california_housing(seed=202, n=20000):
    rng = np.random.default_rng(seed)
    # Settlement centres (lat, lon, weight, spread, income level, premium).
    centres = np.array([
        [37.80, -122.30, 0.20, 0.30, 1.35, 1.00],   # Bay Area
        [34.05, -118.25, 0.33, 0.45, 1.05, 0.75],   # Los Angeles
        [32.80, -117.10, 0.09, 0.25, 1.10, 0.70],   # San Diego
        [38.60, -121.40, 0.08, 0.35, 0.95, 0.20],   # Sacramento
        [36.70, -119.75, 0.12, 0.80, 0.75, 0.00],   # Central Valley
        [40.20, -122.60, 0.08, 1.00, 0.70, 0.05],   # North
        [33.80, -116.60, 0.10, 0.60, 0.80, 0.10],   # Inland Empire and desert
    ])
    which = rng.choice(len(centres), size=n, p=centres[:, 2] / centres[:, 2].sum())
    c = centres[which]
    lat = c[:, 0] + rng.normal(0, 1, n) * c[:, 3]
    lon = c[:, 1] + rng.normal(0, 1, n) * c[:, 3] * 1.2
    # Coastline as a straight line from San Diego to the Oregon border; keep points on land.
    coast_lon = -117.2 - (lat - 32.6) * (7.1 / 9.4)
    lon = np.maximum(lon, coast_lon + 0.02 + rng.exponential(0.03, n))
    lat = np.clip(lat, 32.55, 41.95)
    dist = (lon - coast_lon) * np.cos(np.deg2rad(lat))
    near_bay = (np.hypot(lat - 37.75, lon + 122.25) < 0.35)
    ocean = np.select([near_bay, dist < 0.12, dist < 0.6], [3, 0, 1], 2)

    med_inc = np.clip(rng.lognormal(np.log(3.4 * c[:, 4]), 0.45, n), 0.5, 15.0001)
    house_age = np.clip(np.round(rng.triangular(1, 30, 60, n) - 4 * (which == 6)), 1, 52)
    ave_rooms = np.clip(3.2 + 0.45 * med_inc + rng.normal(0, 0.8, n) - 0.4 * (which <= 1), 1.5, 12.0)
    ave_bedrms = np.clip(0.19 * ave_rooms + rng.normal(0, 0.06, n) + 0.2, 0.6, 3.0)
    population = np.round(rng.lognormal(np.log(1200), 0.6, n))
    ave_occup = np.clip(rng.lognormal(np.log(2.9), 0.25, n) + 0.3 * (which == 1), 1.0, 12.0)
    outliers = rng.random(n) < 0.002
    ave_occup[outliers] *= rng.uniform(4, 15, outliers.sum())

    log_val = (np.log(0.55) + 0.62 * np.log(med_inc) + c[:, 5] * np.exp(-dist / 0.35)
               + 0.35 * np.exp(-dist / 0.35) * np.clip(med_inc / 5, 0, 2)       # coast x income
               + 0.006 * (house_age - 25) * (ocean != 2)                         # old coastal stock gains
               - 0.004 * (house_age - 25) * (ocean == 2)
               - 0.2 * np.log(ave_occup) + 0.05 * (ave_rooms - 5) - 0.25 * np.maximum(ave_rooms - 8, 0)
               + rng.normal(0, 0.22, n))
    value = np.clip(np.exp(log_val), 0.14999, 5.00001)

    return pd.DataFrame({
        "MedInc": med_inc.round(4), "HouseAge": house_age.astype(int), "AveRooms": ave_rooms.round(3),
        "AveBedrms": _blank_some(ave_bedrms.round(3), rng, 0.005), "Population": population.astype(int),
        "AveOccup": ave_occup.round(3), "Latitude": lat.round(2), "Longitude": lon.round(2),
        "OceanProximity": ocean, "MedHouseVal": value.round(5),
    })


def taiwan_credit(seed=303, n=10000):
    rng = np.random.default_rng(seed)
    sex = rng.choice([1, 2], size=n, p=[0.4, 0.6])
    education = rng.choice([1, 2, 3, 4], size=n, p=[0.35, 0.47, 0.16, 0.02])
    age = np.clip(np.round(rng.gamma(9, 4, n) + 12), 21, 75)
    marriage = np.where(age < 30, rng.choice([1, 2, 3], size=n, p=[0.25, 0.73, 0.02]),
                        rng.choice([1, 2, 3], size=n, p=[0.62, 0.35, 0.03]))
    limit = np.clip(np.round(rng.lognormal(np.log(130000) + 0.2 * (education == 1) + 0.006 * (age - 35), 0.7, n), -4),
                    10000, 800000)

    # Latent payment trouble; statuses persist from month to month.
    trouble = (rng.normal(0, 1, n) - 0.45 * np.log(limit / 130000) + 0.15 * (education == 3)
               + 0.25 * ((age - 40) / 15) ** 2 - 0.1 * (marriage == 1))
    pays = []
    state = trouble + rng.normal(0, 0.6, n)
    for _ in range(6):
        status = np.where(state < -0.3, rng.choice([-2, -1, 0], size=n, p=[0.25, 0.35, 0.4]),
                          np.clip(np.round(state * 1.4), 0, 8))
        pays.append(status.astype(int))
        state = 0.7 * state + 0.3 * trouble + rng.normal(0, 0.5, n)

    util = np.clip(_sigmoid(0.8 * trouble + rng.normal(0, 1, n)) * 1.05, 0, 1.1)
    bills, pay_amts = [], []
    for m in range(6):
        bill = limit * util * (1 - 0.03 * m) * rng.lognormal(0, 0.15, n)
        bill[rng.random(n) < 0.03] *= -0.02
        paid_share = np.where(pays[m] > 0, rng.uniform(0, 0.08, n), rng.beta(1.2, 6, n))
        pay_amt = np.where(rng.random(n) < 0.12, 0.0, np.abs(bill) * paid_share + rng.exponential(800, n))
        bills.append(np.round(bill))
        pay_amts.append(np.round(pay_amt))

    z = (-2.6 + 0.7 * np.maximum(pays[0], 0) + 0.9 * (pays[0] >= 2) + 0.3 * (pays[1] > 0)
         + 6.0 * np.maximum(util - 0.85, 0) - 0.25 * np.log(limit / 130000)
         + 1.2 * (pays[0] >= 1) * (limit < 60000)                         # delay x low limit
         - 0.6 * np.log1p(pay_amts[0] / 5000) * (pays[0] <= 0) + 0.5 * ((age - 42) / 12) ** 2)
    flag = (rng.random(n) < _sigmoid(z)).astype(int)

    table = {"LIMIT_BAL": limit.astype(int), "SEX": sex, "EDUCATION": education, "MARRIAGE": marriage,
             "AGE": _blank_some(age, rng, 0.003)}
    for m in range(6):
        table["PAY_%d" % (m + 1)] = pays[m]
    for m in range(6):
        table["BILL_AMT%d" % (m + 1)] = bills[m].astype(int) if m < 5 else _blank_some(bills[m], rng, 0.004)
    for m in range(6):
        table["PAY_AMT%d" % (m + 1)] = pay_amts[m].astype(int)
    table["FLAG"] = flag
    return pd.DataFrame(table)


def simu_credit(seed=404, n=20000):
    rng = np.random.default_rng(seed)
    gender = rng.choice([0, 1], size=n)
    race = rng.choice([0, 1], size=n, p=[0.7, 0.3])
    wealth = rng.normal(0, 1, n) - 0.35 * race - 0.1 * gender
    owner = rng.random(n) < _sigmoid(0.4 + 0.9 * wealth)
    mortgage = np.where(owner, np.round(rng.lognormal(np.log(180000) + 0.3 * wealth, 0.5, n), -2), 0.0)
    balance = np.round(rng.lognormal(np.log(4000) - 0.2 * wealth, 0.9, n), 0)
    utilization = np.clip(rng.beta(2, 4, n) + 0.15 * np.tanh(-wealth) + 0.05, 0.0, 1.2)
    inquiry = rng.poisson(np.exp(0.6 - 0.25 * wealth), n)
    open_trade = rng.poisson(np.exp(1.6 + 0.15 * wealth), n)
    delinquency = rng.poisson(np.exp(-1.0 - 0.5 * wealth + 1.5 * utilization), n)
    past_due = np.where(rng.random(n) < _sigmoid(-2.2 + 0.6 * delinquency), np.round(rng.lognormal(6, 1, n)), 0.0)

    z = (-1.9 + 1.2 * utilization + 2.0 * (utilization > 0.6) + 0.6 * delinquency * (balance > 6000)
         - 0.15 * delinquency * (balance <= 6000)                                   # delinquency x balance
         + 1.6 * _sigmoid(2 * (inquiry - 4)) + 0.8 * (past_due > 0) + 0.15 * np.log1p(balance / 1000)
         - 0.35 * owner - 0.05 * np.minimum(open_trade, 12) + 0.1 * np.maximum(open_trade - 12, 0))
    status = (rng.random(n) < _sigmoid(z)).astype(int)

    return pd.DataFrame({
        "Mortgage": _blank_some(mortgage, rng, 0.002), "Balance": balance.astype(int),
        "AmountPastDue": past_due.astype(int), "Delinquency": delinquency, "Inquiry": inquiry,
        "OpenTrade": open_trade, "Utilization": _blank_some(utilization.round(4), rng, 0.003),
        "Gender": gender, "Race": race, "Status": status,
    })


TABLES = {
    "BikeSharing": bike_sharing,
    "TaiwanCredit": taiwan_credit,
    "SimuCredit": simu_credit,
    "CaliforniaHousing": california_housing,
}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, default=DEFAULT_OUT)
    args = parser.parse_args(argv)
    args.out.mkdir(parents=True, exist_ok=True)
    for name, make in TABLES.items():
        frame = make()
        frame.to_csv(args.out / (name + ".csv"), index=False, lineterminator="\n")
        print("%-18s %6d rows x %2d columns" % (name, *frame.shape))


if __name__ == "__main__":
    main()
